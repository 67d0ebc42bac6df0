#pragma once

#include <sys/stat.h>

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
