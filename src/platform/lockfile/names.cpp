// The names a device is locked by: a user opens a port by whichever of its
// names they know, and a dialer locks the name it was given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "lockfile.hpp"

namespace lockfile {

namespace {

// Where the links a user names a port by live: udev's by-id and by-path
// links, and /dev itself (a /dev/modem of one's own).
constexpr const char* kLinkDirectories[] = {"/dev", "/dev/serial/by-id", "/dev/serial/by-path"};
constexpr std::string_view kDev = "/dev/";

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

// Where `link`, in `directory`, points, if it stays within /dev.
std::optional<std::string> targetWithinDev(const std::string& directory, const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
    return std::nullopt;
  }
  const std::string_view text(target, static_cast<std::size_t>(length));
  std::string resolved = normal(text.front() == '/' ? std::string(text) : directory + "/" + std::string(text));
  if (!resolved.starts_with(kDev)) {
    return std::nullopt;  // /dev/stdin, /dev/log and the like lead elsewhere
  }
  return resolved;
}

bool sameDevice(const std::string& path, dev_t device) {
  struct stat found {};
  return ::stat(path.c_str(), &found) == 0 && S_ISCHR(found.st_mode) && found.st_rdev == device;
}

// /dev/serial/by-id/usb-X as minicom and pppd lock it: serial_by-id_usb-X.
std::string belowDev(std::string path) {
  if (path.starts_with(kDev)) {
    path.erase(0, kDev.size());
  }
  std::replace(path.begin(), path.end(), '/', '_');
  return path;
}

void addOnce(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

// Each link in `directory` to `device`, by both names.
void addLinksTo(std::vector<std::string>& names, const std::string& directory, dev_t device) {
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    return;  // a board without udev has no by-id links
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      continue;
    }
    std::string link = directory + "/" + entry->d_name;
    const std::optional<std::string> target = targetWithinDev(directory, link);
    if (target && sameDevice(*target, device)) {
      addOnce(names, entry->d_name);
      addOnce(names, belowDev(std::move(link)));
    }
  }
  ::closedir(listing);
}

}  // namespace

std::vector<std::string> namesOf(const std::string& devicePath) {
  struct stat found {};
  if (::stat(devicePath.c_str(), &found) != 0) {
    return {};  // nothing there to lock; the open says why
  }
  std::vector<std::string> names;
  addOnce(names, devicePath.substr(devicePath.rfind('/') + 1));
  addOnce(names, belowDev(devicePath));
  if (S_ISCHR(found.st_mode)) {
    for (const char* directory : kLinkDirectories) {
      addLinksTo(names, directory, found.st_rdev);
    }
  }
  return names;
}

}  // namespace lockfile
