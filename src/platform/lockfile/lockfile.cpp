#include "lockfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>

#include "descriptor.hpp"

namespace lockfile {

namespace {

// Ten columns and a newline, or a 4-byte integer, with room for blanks;
// anything longer is no lock.
constexpr std::size_t kMostLockBytes = 64;
constexpr std::string_view kBlanks = " \t\r\n";

// Digits with blanks around them, as minicom and cu (ten columns and a
// newline) or socat (bare digits) write them.
std::optional<pid_t> asciiPid(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  text = text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
  pid_t pid = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (failure != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return pid;
}

// Text first: four ASCII digits read as a binary integer would name a
// process id far beyond any pid_max.
std::optional<pid_t> lockedPid(std::string_view content) {
  std::optional<pid_t> pid = asciiPid(content);
  if (!pid && content.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;  // older programs write the int itself
    std::memcpy(&binary, content.data(), sizeof binary);
    pid = binary;
  }
  if (pid && *pid <= 0) {
    return std::nullopt;  // kill() would take it for a process group
  }
  return pid;
}

// EPERM: it lives, as another user's. This program makes no lock, so one in
// its own name is a dead process's whose id came back.
bool alive(pid_t pid) { return pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM); }

Uucp lookAt(const std::string& path) {
  const descriptor::Owned fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // A file there but unreadable (socat's mode 0600): its holder cannot be
    // told from a live one. In a directory this user cannot search there is
    // nothing to see.
    struct stat there {};
    return errno == EACCES && ::lstat(path.c_str(), &there) == 0 ? Uucp::held : Uucp::none;
  }
  struct stat file {};
  if (::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_size > off_t{kMostLockBytes}) {
    return Uucp::none;
  }
  char content[kMostLockBytes];
  const ssize_t count = ::read(fd.get(), content, sizeof content);
  if (count < 0) {
    return Uucp::held;
  }
  const std::optional<pid_t> pid = lockedPid({content, static_cast<std::size_t>(count)});
  return pid && alive(*pid) ? Uucp::held : Uucp::stale;
}

// Each directory once: /var/lock is a link to /run/lock on Debian.
std::vector<std::string> distinct(const std::vector<std::string>& directories) {
  std::vector<std::string> kept;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& directory : directories) {
    struct stat found {};
    if (::stat(directory.c_str(), &found) != 0) {
      continue;  // a board without it has no locks there
    }
    const std::pair identity{found.st_dev, found.st_ino};
    if (std::find(seen.begin(), seen.end(), identity) == seen.end()) {
      seen.push_back(identity);
      kept.push_back(directory);
    }
  }
  return kept;
}

}  // namespace

const std::vector<std::string>& uucpDirectories() {
  static const std::vector<std::string> directories = {"/run/lock", "/var/lock"};
  return directories;
}

Uucp uucpLock(std::string_view deviceName, const std::vector<std::string>& directories) {
  Uucp verdict = Uucp::none;
  for (const std::string& directory : distinct(directories)) {
    verdict = std::max(verdict, lookAt(directory + "/LCK.." + std::string(deviceName)));
  }
  return verdict;
}

}  // namespace lockfile
