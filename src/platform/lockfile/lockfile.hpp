#pragma once

#include <string>
#include <vector>

namespace lockfile {

// What UUCP lock files say of a device. Dialers and terminal programs
// (minicom, cu, `socat -L`, pppd with `lock`) hold a port through the file
// LCK..NAME alone, holding their process id.
enum class Uucp {
  none,   // no such file, or one that is no lock (a FIFO, a link, a huge file)
  stale,  // a lock whose process is gone, or that holds no process id
  held,   // a live process's lock, or one that exists and cannot be read
};

// Where such programs put them: /run/lock, and /var/lock (on Debian a link to it).
std::vector<std::string> uucpDirectories();

// Those of `directories` that exist, each once: one reached by two names
// (/var/lock and /run/lock on Debian) under the first.
std::vector<std::string> distinct(const std::vector<std::string>& directories);

// The names a dialer locks the device at `devicePath` by, as a user named
// it: its own (ttyUSB1) and, for each link to the same device in /dev,
// /dev/serial/by-id and /dev/serial/by-path, the link's own name (cu) and its
// path below /dev with '/' as '_' (minicom, pppd). Reads those three
// directories; a link whose target lies outside /dev is not looked into
// (the target of one inside is stat'ed). Nothing at the path: none.
std::vector<std::string> namesOf(const std::string& devicePath);

// Looks for LCK.. followed by each of `names` in each of `directories`,
// once in each distinct directory; the strongest verdict wins. Reads a few
// dozen bytes of each at most and never follows a link or blocks: anyone can
// plant a file there. Changes nothing.
Uucp uucpLock(const std::vector<std::string>& names, const std::vector<std::string>& directories = uucpDirectories());

}  // namespace lockfile
