#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lockfile {

// What a UUCP lock file says of a device. Dialers and terminal programs
// (minicom, cu, `socat -L`, pppd with `lock`) hold a port through the file
// LCK..NAME alone, holding their process id.
enum class Uucp {
  none,   // no such file, or one that is no lock (a FIFO, a link, a huge file)
  stale,  // a lock whose process is gone, or that holds no process id
  held,   // a live process's lock, or one that cannot be read
};

// Where such programs put them: /run/lock, and /var/lock (on Debian a link to it).
const std::vector<std::string>& uucpDirectories();

// Looks for LCK.. followed by `deviceName` (such as "ttyUSB1") in each of
// `directories`, once in each distinct directory; the strongest verdict
// wins. Reads a few dozen bytes at most and never follows a link or blocks:
// anyone can plant a file there. Changes nothing.
Uucp uucpLock(std::string_view deviceName, const std::vector<std::string>& directories = uucpDirectories());

}  // namespace lockfile
