#include "holders.hpp"

#include <linux/capability.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "lockfile.hpp"

namespace serial {

namespace {

// The flock is taken first: two processes can both open a port before
// either sets the mark, and the lock makes the hold atomic (serial terminal
// programs take it too).
// A lock that fails for another reason (ENOLCK) cannot tell, and counts as taken.
bool lockedByAnother(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) != 0; }

// A kernel protocol on the line (pppd's PPP, a GSM 07.10 multiplexer, SLIP,
// a Bluetooth UART): its daemon may take no lock and set no mark. A device
// that is no terminal fails later, with its settings.
bool protocolOnLine(int fd) {
  int discipline = N_TTY;
  return ::ioctl(fd, TIOCGETD, &discipline) == 0 && discipline != N_TTY;
}

enum class Mark { clear, set, unknown };

// Root is not refused by another process's exclusive-use mark, so it is read
// before anything is changed. qemu-user does not translate TIOCGEXCL, and
// kernels before 3.8 lack it: there the mark is unknown.
Mark readMark(int fd) {
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    return Mark::unknown;
  }
  return exclusive != 0 ? Mark::set : Mark::clear;
}

// Without CAP_SYS_ADMIN an open succeeds only on a port without the mark.
bool openIgnoresTheMark() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return true;  // cannot tell: assume the worst
  }
  return (data[CAP_SYS_ADMIN / 32].effective & (1U << (CAP_SYS_ADMIN % 32))) != 0;
}

// Opened at the first look and kept, never closed, for the run: a run looks
// four times or more. Made on first use, so that it takes no standard
// descriptor's number before the process is prepared.
lockfile::LockDirectories* lockDirectories = nullptr;

lockfile::Uucp uucpLock(const lockfile::Device& device) {
  if (lockDirectories == nullptr) {
    lockDirectories = new lockfile::LockDirectories();
  }
  return lockDirectories->uucpLock(device);
}

// Made once per run: a run opens ports four times or more.
const std::string& ownLockDirectory() {
  static const std::string directory = lockfile::ownLockDirectory();
  return directory;
}

// Takes the lock `name` into `locks`; false where a live holder has it.
bool takeOwnLock(std::string_view name, OwnLocks& locks) {
  const std::string path = std::string(ownLockDirectory()).append("/LCK..").append(name);
  if (ownLockDirectory().empty() || path.size() >= OwnLocks::kPathSize) {
    return true;  // nowhere to make it: the port goes without, as it would for a dialer
  }
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  const lockfile::Taken taken = lockfile::take(path);
  if (taken == lockfile::Taken::ours) {
    std::memcpy(locks.paths[locks.count].data(), path.c_str(), path.size() + 1);
    locks.count = locks.count + 1;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return taken != lockfile::Taken::held;
}

}  // namespace

bool takeOwnLocks(const Named& named, OwnLocks& locks) {
  const std::string_view given = std::string_view(named.path).substr(named.path.rfind('/') + 1);
  if (!takeOwnLock(given, locks)) {
    return false;
  }
  const std::string kernel = S_ISCHR(named.node.st_mode) ? lockfile::kernelName(named.node.st_rdev) : "";
  return kernel.empty() || kernel == given || takeOwnLock(kernel, locks);
}

void releaseOwnLocks(OwnLocks& locks) {
  for (std::sig_atomic_t i = locks.count; i > 0; --i) {
    lockfile::release(locks.paths[static_cast<std::size_t>(i - 1)].data());
  }
  locks.count = 0;
}

bool heldByName(Named& named) {
  if (::stat(named.path.c_str(), &named.node) != 0) {
    named.node = {};
    return false;  // nothing there to lock; the open says why
  }
  return uucpLock({named.path, named.node.st_rdev}) == lockfile::Uucp::held;
}

bool heldByNameOnceHeld(int fd, const Named& named) {
  struct stat open = {};
  if (::fstat(fd, &open) != 0 || named.node.st_mode == 0 || open.st_dev != named.node.st_dev ||
      open.st_ino != named.node.st_ino || open.st_rdev != named.node.st_rdev) {
    return true;  // not the device whose locks were looked at
  }
  return uucpLock({named.path, open.st_rdev}) == lockfile::Uucp::held;
}

Holds holdsOn(int fd) {
  if (lockedByAnother(fd) || protocolOnLine(fd)) {
    return Holds::another;
  }
  switch (readMark(fd)) {
    case Mark::set:
      return Holds::another;
    case Mark::clear:
      return Holds::none;
    case Mark::unknown:
      return openIgnoresTheMark() ? Holds::noneSeenMarkUnknown : Holds::none;
  }
  return Holds::another;  // not reached: every mark is above
}

}  // namespace serial
