#pragma once

#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <string>

// Who else holds a serial port: what Port::open asks before it changes
// anything. Part of the serial facility, not of its interface.
namespace serial {

// The port a user's name leads to, as the look before the open saw it.
struct Named {
  std::string path;
  struct stat node = {};  // st_mode 0: nothing was there
};

// Whether a live UUCP lock file names the device at `named.path` by any name
// a user opens it by (lockfile::uucpLock): asked before the open, which on a
// real serial port raises DTR and RTS. A lock file that cannot be read
// counts. Records in `named` the device it asked for.
bool heldByName(Named& named);

// Asked again once the port `fd` is held (flock and mark): whether it is not
// the device asked for before the open (the path led to another one in
// between, as after a USB re-enumeration), or a lock file names it now (a
// dialer came in between).
bool heldByNameOnceHeld(int fd, const Named& named);

// The UUCP locks this program holds on a port, from before its open to its
// close: read by close and by a terminating signal's handler alike.
struct OwnLocks {
  // A lock directory, "/LCK..", and a name of at most NAME_MAX bytes.
  static constexpr std::size_t kPathSize = 288;
  std::array<std::array<char, kPathSize>, 2> paths{};
  volatile std::sig_atomic_t count = 0;
};

// Takes this program's own locks on the port at `named` (see
// lockfile::take): LCK..NAME for the name it is opened by, and
// LCK..KERNELNAME where that differs (a link, a second node). False where a
// live holder's lock is there: the port is busy. Terminating signals wait
// while a lock is made, so that none is left behind empty.
bool takeOwnLocks(const Named& named, OwnLocks& locks);

// Removes the locks while they still name this process. Async-signal-safe.
void releaseOwnLocks(OwnLocks& locks);

// What the holds taken on an open descriptor say.
enum class Holds {
  another,              // flock taken by another process, a kernel protocol on the line, or the mark set
  none,                 // nobody's: the mark this program sets is its own to clear
  noneSeenMarkUnknown,  // nobody's seen, but root cannot tell another's mark from none
};

// Takes the flock (released with the close) and reads the line discipline
// and the exclusive-use mark of `fd`, an open terminal.
Holds holdsOn(int fd);

}  // namespace serial
