// Which device a lock file's name stands for: a user opens a port by
// whichever of its names they know, and a dialer locks the name it was given.
// The name is followed from the lock file to the device, not the other way:
// the few lock files there are cost a few stats, where every name of a device
// would cost a read of /dev and a stat of each of its entries.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lockfile.hpp"

namespace lockfile {

namespace {

// Where udev puts the links a user names a port by; a dialer given one locks
// either the link's own name (cu) or its path below /dev with '/' as '_'
// (minicom, pppd): serial_by-id_usb-X.
constexpr std::string_view kLinkDirectories[] = {"serial/by-id", "serial/by-path"};
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// How deep the walk of /dev goes (udev's deepest links are three below it),
// and how many entries it reads at most (a board's /dev has a few hundred).
constexpr std::size_t kMostDepth = 8;
constexpr int kMostEntries = 4096;

// `path` with "." and ".." taken out lexically: no link is followed.
std::string normal(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string joined;
  for (const std::string_view part : parts) {
    joined.append("/").append(part);
  }
  return joined;
}

// A failure to look that says the name is not there, or leads nowhere a
// device could be; any other leaves it open.
Naming missingOrUnknown(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return Naming::nowhere;
    case ENAMETOOLONG:
    case ELOOP:
      return Naming::other;
    default:
      return Naming::unknown;
  }
}

// What stops the way to the entry at `path`: a directory between `dev` and
// it that is missing, cannot be looked at, or is a link out (/dev/fd leads
// to /proc). Nothing: the entry itself can be looked at.
std::optional<Naming> blockedOnTheWay(const std::string& path, std::string_view dev) {
  for (std::size_t slash = path.find('/', dev.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    struct stat step = {};
    if (::lstat(path.substr(0, slash).c_str(), &step) != 0) {
      return missingOrUnknown(errno);
    }
    if (!S_ISDIR(step.st_mode)) {
      return Naming::other;
    }
  }
  return std::nullopt;
}

// Follows the entry at `path`, a link at a time while every step stays within
// `dev`, to a character device: whether it is `device`.
Naming follow(std::string path, dev_t device, std::string_view dev) {
  for (int links = 0; links <= kMostLinks; ++links) {
    if (const std::optional<Naming> blocked = blockedOnTheWay(path, dev)) {
      return *blocked;
    }
    struct stat entry = {};
    if (::lstat(path.c_str(), &entry) != 0) {
      return missingOrUnknown(errno);
    }
    if (S_ISCHR(entry.st_mode)) {
      return entry.st_rdev == device ? Naming::thisDevice : Naming::other;
    }
    char target[PATH_MAX];
    const ssize_t length = S_ISLNK(entry.st_mode) ? ::readlink(path.c_str(), target, sizeof target) : 0;
    if (length < 0) {
      return missingOrUnknown(errno);
    }
    if (length == 0 || static_cast<std::size_t>(length) == sizeof target) {
      return Naming::other;  // no device and no link
    }
    const std::string_view text(target, static_cast<std::size_t>(length));
    path = normal(text.front() == '/' ? std::string(text) : path.substr(0, path.rfind('/') + 1) + std::string(text));
    if (!path.starts_with(dev) || path.size() <= dev.size() || path[dev.size()] != '/') {
      return Naming::other;  // /dev/stdin and the like lead elsewhere
    }
  }
  return Naming::other;
}

// The entries a lock file's name can stand for: in `dev` itself, and in
// each link directory by the link's own name or by its path below `dev`.
std::vector<std::string> entriesNamed(std::string_view name, std::string_view dev) {
  std::vector<std::string> entries{std::string(dev).append("/").append(name)};
  for (const std::string_view directory : kLinkDirectories) {
    const std::string inside = std::string(dev).append("/").append(directory).append("/");
    entries.push_back(inside + std::string(name));
    std::string below(directory);
    std::replace(below.begin(), below.end(), '/', '_');
    below.append("_");
    if (name.starts_with(below) && name.size() > below.size()) {
      entries.push_back(inside + std::string(name.substr(below.size())));
    }
  }
  return entries;
}

// Whether `name` is `parts` joined by runs of '_', each a run of '/', with
// a run before the first part too where a '/' was doubled after /dev/ (a
// leading '_'). Parts may hold '_' themselves, so every way to cut `name`
// counts: `from` holds the offsets where the next part may begin. Each part
// costs one pass over the name and its length at each offset: a part that
// ends at E opens every offset up to the end of the run of '_' after E,
// marked as a span (+1 at its start, -1 past its end) and summed after.
bool joinedBy(std::string_view name, std::span<const std::string_view> parts) {
  const std::size_t size = name.size();
  std::vector<std::size_t> runEnd(size + 1, size);  // where the run of '_' at each offset ends
  for (std::size_t at = size; at-- > 0;) {
    runEnd[at] = name[at] == '_' ? runEnd[at + 1] : at;
  }
  std::vector<int> from(size + 2, 0);
  for (std::size_t at = 0; at <= runEnd[0]; ++at) {
    from[at] = 1;
  }
  for (std::size_t part = 0; part < parts.size(); ++part) {
    const bool last = part + 1 == parts.size();
    std::vector<int> spans(size + 2, 0);
    for (std::size_t at = 0; at <= size; ++at) {
      if (from[at] == 0 || name.compare(at, parts[part].size(), parts[part]) != 0) {
        continue;
      }
      const std::size_t end = at + parts[part].size();
      if (last && end == size) {
        return true;
      }
      if (!last && end < size && name[end] == '_') {
        ++spans[end + 1];
        --spans[runEnd[end] + 1];
      }
    }
    int open = 0;
    for (std::size_t at = 0; at <= size; ++at) {
      open += spans[at];
      from[at] = open > 0 ? 1 : 0;
    }
  }
  return false;
}

// One walk of /dev for a lock file's name.
struct Walk {
  std::string_view name;
  dev_t device;
  std::string_view dev;
  dev_t fileSystem;  // /dev's own: devpts, /dev/shm and the like are not entered
  int entriesLeft = kMostEntries;
  Naming verdict = Naming::nowhere;
};

// Whether the entry at `path` is a directory of /dev's own file system.
bool enterable(const Walk& walk, const dirent& entry, const std::string& path) {
  struct stat step = {};
  return (entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN) && ::lstat(path.c_str(), &step) == 0 &&
         S_ISDIR(step.st_mode) && step.st_dev == walk.fileSystem;
}

// Looks at every entry of the directory `path`, `parts` below /dev, and
// below it to the bounded depth: true once one is found to be the device.
bool walkDirectory(Walk& walk, const std::string& path, std::vector<std::string_view>& parts) {
  DIR* const listing = ::opendir(path.c_str());
  if (listing == nullptr) {
    return false;  // passed over, as a dialer of this user's could not have opened a port there either
  }
  std::vector<std::string> below;
  bool found = false;
  while (const dirent* const entry = ::readdir(listing)) {
    const std::string_view own = entry->d_name;
    if (own == "." || own == "..") {
      continue;
    }
    if (--walk.entriesLeft < 0) {
      break;
    }
    std::string entryPath = path + "/" + std::string(own);
    parts.push_back(own);
    if (own == walk.name || joinedBy(walk.name, parts)) {
      walk.verdict = std::max(walk.verdict, follow(entryPath, walk.device, walk.dev));
      found = walk.verdict == Naming::thisDevice;
    }
    parts.pop_back();
    if (found) {
      break;
    }
    if (parts.size() + 1 < kMostDepth && enterable(walk, *entry, entryPath)) {
      below.push_back(std::move(entryPath));
    }
  }
  ::closedir(listing);
  for (std::size_t i = 0; !found && i < below.size(); ++i) {
    parts.emplace_back(std::string_view(below[i]).substr(path.size() + 1));
    found = walkDirectory(walk, below[i], parts);
    parts.pop_back();
  }
  return found;
}

}  // namespace

Naming namingAnywhere(std::string_view name, dev_t device, std::string_view dev) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Naming::other;
  }
  struct stat top = {};
  if (::stat(std::string(dev).c_str(), &top) != 0) {
    return Naming::nowhere;
  }
  Walk walk{name, device, dev, top.st_dev};
  std::vector<std::string_view> parts;
  return walkDirectory(walk, std::string(dev), parts) ? Naming::thisDevice : walk.verdict;
}

std::string kernelName(dev_t device) {
  const std::string link = "/sys/dev/char/" + std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
    return {};
  }
  const std::string_view text(target, static_cast<std::size_t>(length));
  return std::string(text.substr(text.rfind('/') + 1));
}

Naming naming(std::string_view name, dev_t device, std::string_view dev) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Naming::other;
  }
  Naming verdict = Naming::nowhere;
  for (std::string& entry : entriesNamed(name, dev)) {
    const Naming found = follow(std::move(entry), device, dev);
    if (found == Naming::thisDevice) {
      return found;
    }
    verdict = std::max(verdict, found);
  }
  return verdict;
}

}  // namespace lockfile
