// Which device a lock file's name stands for: a user opens a port by
// whichever of its names they know, and a dialer locks the name it was given.
// The name is followed from the lock file to the device, not the other way:
// the few lock files there are cost a few stats, where every name of a device
// would cost a read of /dev and a stat of each of its entries.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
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

// A failure to look that says the name is not there; any other leaves it open.
Naming missingOrUnknown(int errnum) {
  return errnum == ENOENT || errnum == ENOTDIR || errnum == ENAMETOOLONG || errnum == ELOOP ? Naming::other
                                                                                            : Naming::unknown;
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

}  // namespace

Naming naming(std::string_view name, dev_t device, std::string_view dev) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Naming::other;
  }
  Naming verdict = Naming::other;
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
