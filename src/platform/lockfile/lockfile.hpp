#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lockfile {

// What UUCP lock files say of a device. Dialers and terminal programs
// (minicom, cu, `socat -L`, pppd with `lock`) hold a port through the file
// LCK..NAME alone, holding their process id; those built on lockdev also
// write LCK.MMM.mmm, the device's major and minor numbers.
enum class Uucp {
  none,   // no such file, or one that is no lock (a FIFO, a link, a huge file)
  stale,  // a lock whose process is gone, or that holds no process id
  held,   // a live process's lock, or one that exists and cannot be read
};

// Where such programs put them: /run/lock, and /var/lock (on Debian a link to it).
inline constexpr std::array<std::string_view, 2> kLockDirectories = {"/run/lock", "/var/lock"};

// Those of `directories` that exist, each once: one reached by two names
// (/var/lock and /run/lock on Debian) under the first.
std::vector<std::string> distinct(std::span<const std::string_view> directories);

// Whether NAME of a lock file LCK..NAME names `device`, a character device's
// number: an entry in `dev` (a node or a link), or a link in its
// serial/by-id or serial/by-path by the link's own name (cu) or by its path
// below `dev` with '/' as '_' (minicom, pppd: serial_by-id_usb-X). A link is
// followed only while every step stays within `dev`.
enum class Naming {
  nowhere,     // nothing by that name
  other,       // another device, or a way out of `dev`
  unknown,     // cannot be told: a directory on the way cannot be searched
  thisDevice,  //
};
Naming naming(std::string_view name, dev_t device, std::string_view dev = "/dev");

// Whether NAME, for which naming() finds nothing, names `device` from
// anywhere below `dev`: as an entry's own name (cu given /dev/modem/at locks
// LCK..at), or as an entry's path below `dev` with each '/' as '_' (minicom:
// LCK..modem_at, and LCK.._ttyUSB1 for /dev//ttyUSB1). A walk of `dev` to a
// bounded depth and a bounded count of entries that never leaves it, enters
// a link or another file system (devpts, /dev/shm, which anyone can fill);
// a directory that cannot be read is passed over. It costs a read of every
// directory, so it is made only for a live lock.
Naming namingAnywhere(std::string_view name, dev_t device, std::string_view dev = "/dev");

// The kernel's own name of the character device `device` ("ttyUSB1"), as
// /sys/dev/char tells it; empty where it tells none (a pseudo-terminal).
std::string kernelName(dev_t device);

// This program's own lock on a port, made as the dialers make theirs, so
// that a dialer started while a port is probed is refused by its own check.
enum class Taken {
  ours,     // made, holding this process's id
  held,     // a live holder's lock is there (or one that cannot be read)
  without,  // none can be made there: the port goes without (see take())
};

// Where this program makes its locks: /var/lock where it exists (the
// dialers have it compiled in; on Debian it leads to /run/lock), else
// /run/lock; empty where neither does.
std::string ownLockDirectory();

// Makes the lock file `path` (DIRECTORY/LCK..NAME) with O_CREAT|O_EXCL|
// O_NOFOLLOW, holding this process's id in ten columns and a newline, mode
// 0644 whatever the umask. A stale lock is replaced where this user may
// remove it. Without a lock: a directory that is missing or this user cannot
// write to, a stale lock this user may not remove, or something there that
// is no lock (a FIFO, a link, a directory, a huge file), which stays.
Taken take(const std::string& path);

// Removes the lock file at `path` while it still names this process: one
// someone else wrote there meanwhile stays. Async-signal-safe.
void release(const char* path);

// A port as the program opens it.
struct Device {
  std::string path;  // "/dev/ttyUSB1": the name a lock file may carry as it is given
  dev_t number;      // its device number, for its other names and the LCK.MMM.mmm form
};

// The lock directories of a run, opened once: each look reads them anew from
// their start, a rewind and a read, with no open, stat or close of its own.
class LockDirectories {
 public:
  // Those of `paths` that exist, each once (distinct).
  explicit LockDirectories(std::span<const std::string_view> paths = kLockDirectories);
  LockDirectories(const LockDirectories&) = delete;
  LockDirectories& operator=(const LockDirectories&) = delete;
  ~LockDirectories();

  // Looks in each for the lock files that name `device` by any of its names
  // in `dev`, or whose name cannot be told from one of its names; the
  // strongest verdict wins. Reads a few dozen bytes of each at most and never
  // follows a link or blocks: anyone can plant a file there. A directory that
  // can be searched but not read cannot tell, and counts as held. Changes
  // nothing.
  [[nodiscard]] Uucp uucpLock(const Device& device, std::string_view dev = "/dev") const;

 private:
  struct Directory {
    std::string path;
    DIR* listing;  // none where it cannot be read
  };
  std::vector<Directory> directories_;
};

}  // namespace lockfile
