#include "lockfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Ten columns and a newline, or a 4-byte integer, with room for a name
// after the id; anything longer is no lock.
constexpr std::size_t kMostLockBytes = 64;
constexpr std::string_view kBlanks = " \t\r\n";

struct LeadingPid {
  pid_t pid;
  bool alone;  // nothing but blanks after the digits
};

// Blanks, then the digits, then whatever the holder added (a blank and its
// name, a newline and NULs): dialers read the id the same way.
std::optional<LeadingPid> leadingPid(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const char* const end = text.data() + text.size();
  const auto [after, failure] = std::from_chars(text.data() + first, end, pid);
  if (failure != std::errc{}) {
    return std::nullopt;  // no digits, or more than any pid
  }
  const std::string_view rest(after, static_cast<std::size_t>(end - after));
  return LeadingPid{pid, rest.find_first_not_of(kBlanks) == std::string_view::npos};
}

// Text first, but four bytes that are not digits alone are the 4-byte
// integer that older programs write.
std::optional<pid_t> lockedPid(std::string_view content) {
  const std::optional<LeadingPid> text = leadingPid(content);
  std::optional<pid_t> pid;
  if (text && (text->alone || content.size() != sizeof(std::int32_t))) {
    pid = text->pid;
  } else if (content.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    pid = binary;
  }
  if (pid && *pid <= 0) {
    return std::nullopt;  // kill() would take it for a process group
  }
  return pid;
}

// EPERM: it lives, as another user's. One in this program's own name is
// its own lock, or a dead process's whose id came back: no holder either way.
bool alive(pid_t pid) { return pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM); }

// A lock file that is there but cannot be opened is held: its holder cannot
// be told from a live one.
Uucp unopened(int errnum, const std::string& path) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // a name no dialer could have made
    case ELOOP:         // a link, which no dialer makes and which is not followed
      return Uucp::none;
    default:
      break;
  }
  // Unreadable (socat's mode 0600), or no descriptor or memory left, which
  // the kernel reports before it looks for the file: whether one is there
  // says. The file was listed, so one in a directory that can be listed but
  // not searched is there too.
  struct stat there = {};
  if (::lstat(path.c_str(), &there) == 0) {
    return Uucp::held;
  }
  return errno == ENOENT || errno == ENOTDIR ? Uucp::none : Uucp::held;
}

// What the lock file at `path` says, without following a link.
Uucp lockAt(const std::string& path) {
  const descriptor::Owned fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return unopened(errno, path);
  }
  struct stat file = {};
  if (::fstat(fd.get(), &file) != 0) {
    return Uucp::held;
  }
  if (!S_ISREG(file.st_mode) || file.st_size > off_t{kMostLockBytes}) {
    return Uucp::none;
  }
  char content[kMostLockBytes];
  const ssize_t count = ::read(fd.get(), content, sizeof content);
  // Empty: a dialer that made its lock and has not yet written its id
  // (minicom writes it in the next call); the dialers read it as held.
  if (count <= 0) {
    return Uucp::held;
  }
  const std::optional<pid_t> pid = lockedPid({content, static_cast<std::size_t>(count)});
  return pid && alive(*pid) ? Uucp::held : Uucp::stale;
}

constexpr std::string_view kNamePrefix = "LCK..";

// At least three digits, as "%03u" writes them.
void appendPadded(std::string& text, unsigned int value) {
  char digits[16];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  text.append(count < 3 ? 3 - count : 0, '0').append(digits, count);
}

// LCK.MMM.mmm, as lockdev names a device by its number.
std::string numberForm(dev_t device) {
  std::string name = "LCK.";
  appendPadded(name, ::major(device));
  name.append(".");
  appendPadded(name, ::minor(device));
  return name;
}

// What a lock file may be called in one directory, for one device.
struct Wanted {
  const std::string& given;   // LCK.. and the name the port was opened by
  const std::string& number;  // LCK.MMM.mmm
  dev_t device;
  std::string_view dev;
};

// What the lock file `file` at `path` says of the wanted device. A live
// lock under a name the direct look finds nowhere (a dialer given a path
// elsewhere in /dev, or an odd form of one) is looked for in all of /dev;
// one found nowhere there names no port, as the locks a renumbering leaves
// behind while their dialers run.
Uucp verdictOf(std::string_view file, const std::string& path, const Wanted& wanted) {
  // The name the port is opened by is its own even where it leads out of /dev.
  if (file == wanted.given || file == wanted.number) {
    return lockAt(path);
  }
  if (!file.starts_with(kNamePrefix)) {
    return Uucp::none;
  }
  const std::string_view name = file.substr(kNamePrefix.size());
  switch (naming(name, wanted.device, wanted.dev)) {
    case Naming::thisDevice:
    case Naming::unknown:  // cannot be told from one of its names
      return lockAt(path);
    case Naming::other:
      return Uucp::none;
    case Naming::nowhere:
      break;
  }
  if (lockAt(path) != Uucp::held) {
    return Uucp::none;
  }
  const Naming anywhere = namingAnywhere(name, wanted.device, wanted.dev);
  return anywhere == Naming::thisDevice || anywhere == Naming::unknown ? Uucp::held : Uucp::none;
}

// The lock files in `directory` that name the device, read from its start:
// a dialer may have come since the last look.
Uucp inDirectory(const std::string& path, DIR* listing, const Wanted& wanted) {
  if (listing != nullptr) {
    ::rewinddir(listing);
    Uucp verdict = Uucp::none;
    for (;;) {
      errno = 0;  // readdir tells its end from a failure only so
      const dirent* const entry = ::readdir(listing);
      if (entry == nullptr) {
        break;
      }
      verdict = std::max(verdict, verdictOf(entry->d_name, path + "/" + entry->d_name, wanted));
    }
    if (errno == 0) {
      return verdict;
    }
  }
  // Which lock files are there cannot be told (a directory searched but not
  // read, mode 0711; no descriptor left): held. One this user cannot even
  // search shows nothing that could be read, as for a dialer of theirs.
  return ::access(path.c_str(), X_OK) == 0 || errno != EACCES ? Uucp::held : Uucp::none;
}

// Ten right-aligned columns and a newline, as minicom and cu write them;
// built without the C library's formatting, for a signal's handler.
struct OwnContent {
  char text[16];
  std::size_t size;
};
OwnContent ownContent() {
  OwnContent own{};
  char digits[16];
  const char* const end = std::to_chars(digits, digits + sizeof digits, ::getpid()).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  own.size = std::max<std::size_t>(count, 10);
  std::memset(own.text, ' ', own.size - count);
  std::memcpy(own.text + own.size - count, digits, count);
  own.text[own.size++] = '\n';
  return own;
}

// The uucp user, whose the dialers' locks are when root runs them (cu gives
// up root for it): a lock of root's run left by SIGKILL is then one that cu
// can take over too. Found in /etc/passwd, without the C library's user
// database, which a static program cannot load.
std::optional<uid_t> uucpUser() {
  const descriptor::Owned fd(::open("/etc/passwd", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  std::string text(16384, '\0');
  const ssize_t count = fd.valid() ? ::read(fd.get(), text.data(), text.size()) : -1;
  text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  const std::size_t line = text.starts_with("uucp:") ? 0 : text.find("\nuucp:");
  if (line == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t field = text.find(':', text.find(':', line + 1) + 1);  // past name and password
  uid_t uid = 0;
  const char* const start = text.data() + field + 1;
  const auto [end, failure] = std::from_chars(start, text.data() + text.size(), uid);
  const bool whole = failure == std::errc{} && end != start && end < text.data() + text.size() && *end == ':';
  return whole ? std::optional<uid_t>(uid) : std::nullopt;
}

// The owner a lock of this run's gets: the uucp user's where root runs it.
std::optional<uid_t> lockOwner() {
  static const std::optional<uid_t> owner = ::geteuid() == 0 ? uucpUser() : std::nullopt;
  return owner;
}

// Writes this process's id into the file just made, readable by all
// whatever the umask. The owner is a courtesy to cu: where it cannot be
// given (root of a user namespace, where that user is not mapped), the
// lock is root's and still a lock.
bool fill(descriptor::Owned fd) {
  const OwnContent own = ownContent();
  if (const std::optional<uid_t> owner = lockOwner()) {
    (void)::fchown(fd.get(), *owner, static_cast<gid_t>(-1));
  }
  return ::fchmod(fd.get(), 0644) == 0 && ::write(fd.get(), own.text, own.size) == static_cast<ssize_t>(own.size);
}

// The lock is written whole under a name of its own, then linked into place
// (link() fails where anything is there, and follows no link): a lock of
// this program's is never seen empty, not even after SIGKILL.
Taken made(const std::string& path) {
  const std::string temporary = path.substr(0, path.rfind('/') + 1) + "LTMP." + std::to_string(::getpid());
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  descriptor::Owned fd(::open(temporary.c_str(), kCreate, 0644));
  if (!fd.valid() && errno == EEXIST && ::unlink(temporary.c_str()) == 0) {
    fd.reset(::open(temporary.c_str(), kCreate, 0644));  // left by a killed process that had this id
  }
  if (!fd.valid()) {
    return Taken::without;
  }
  const bool filled = fill(std::move(fd));
  const int linked = filled ? ::link(temporary.c_str(), path.c_str()) : -1;
  const int failure = errno;
  (void)::unlink(temporary.c_str());
  if (linked == 0) {
    return Taken::ours;
  }
  return filled && failure == EEXIST ? Taken::held : Taken::without;  // held: something is there
}

}  // namespace

std::string ownLockDirectory() {
  for (const char* directory : {"/var/lock", "/run/lock"}) {
    struct stat found = {};
    if (::stat(directory, &found) == 0 && S_ISDIR(found.st_mode)) {
      return directory;
    }
  }
  return {};
}

Taken take(const std::string& path) {
  if (const Taken first = made(path); first != Taken::held) {
    return first;
  }
  switch (lockAt(path)) {
    case Uucp::held:
      return Taken::held;
    case Uucp::none:
      return Taken::without;  // no lock, left in place
    case Uucp::stale:
      break;
  }
  // Replaced as the dialers replace it. Another user's, in a sticky
  // directory, cannot be: the port goes without.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Taken::without;
  }
  const Taken again = made(path);
  return again == Taken::held && lockAt(path) != Uucp::held ? Taken::without : again;
}

void release(const char* path) {
  char content[kMostLockBytes];
  ssize_t count = -1;
  if (const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); fd >= 0) {
    count = ::read(fd, content, sizeof content);
    ::close(fd);
  }
  const OwnContent own = ownContent();
  if (count == static_cast<ssize_t>(own.size) && std::memcmp(content, own.text, own.size) == 0) {
    (void)::unlink(path);
  }
}

std::vector<std::string> distinct(std::span<const std::string_view> directories) {
  std::vector<std::string> kept;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string_view directory : directories) {
    std::string path(directory);
    struct stat found = {};
    if (::stat(path.c_str(), &found) != 0) {
      continue;  // a board without it has no locks there
    }
    const std::pair identity{found.st_dev, found.st_ino};
    if (std::find(seen.begin(), seen.end(), identity) == seen.end()) {
      seen.push_back(identity);
      kept.push_back(std::move(path));
    }
  }
  return kept;
}

LockDirectories::LockDirectories(std::span<const std::string_view> paths) {
  for (std::string& path : distinct(paths)) {
    DIR* const listing = ::opendir(path.c_str());
    directories_.push_back({std::move(path), listing});
  }
}

LockDirectories::~LockDirectories() {
  for (const Directory& directory : directories_) {
    if (directory.listing != nullptr) {
      ::closedir(directory.listing);
    }
  }
}

Uucp LockDirectories::uucpLock(const Device& device, std::string_view dev) const {
  const std::string given = std::string(kNamePrefix).append(device.path.substr(device.path.rfind('/') + 1));
  const std::string number = numberForm(device.number);
  Uucp verdict = Uucp::none;
  for (const Directory& directory : directories_) {
    verdict = std::max(verdict, inDirectory(directory.path, directory.listing, {given, number, device.number, dev}));
  }
  return verdict;
}

}  // namespace lockfile
