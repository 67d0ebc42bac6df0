#pragma once

#include <string>

// Who else holds a serial port: what Port::open asks before it changes
// anything. Part of the serial facility, not of its interface.
namespace serial {

// Whether a live UUCP lock file names the device at `path` by any name a
// user opens it by (lockfile::namesOf): asked before the open, which on a
// real serial port raises DTR and RTS. A lock file that cannot be read counts.
bool heldByName(const std::string& path);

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
