#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Both make system calls only, so that a child forked from a threaded process
// may call them.

// Gives the calling process a mount namespace of its own, whose mounts the
// host does not see. Root gets a plain one; anyone else gets it inside a user
// namespace in which they are root, where the kernel allows that. Root there
// has no privilege outside it: another process's exclusive-use mark refuses
// it, as it refuses an ordinary user. Needs a process of one thread.
bool unshareMounts();

// A symbolic link to make: `path` (below the private /dev's root, its
// directories made first, in `directories`' order) pointing at `target`.
struct Link {
  std::string path;
  std::string target;
};

// Mounts a tmpfs at `root`, an empty directory, holding an empty file for
// each of `targets` (paths below `root`), bind-mounts `sources[i]` onto
// `targets[i]` where it is not empty, makes `directories` and `links`, moves
// the whole onto /dev and removes `root`. Returns nullptr, or the step or
// path that failed, with errno saying why; `root` is then the caller's to remove.
const char* mountPrivateDev(const std::string& root, const std::vector<std::string>& targets,
                            const std::vector<std::string>& sources, const std::vector<std::string>& directories = {},
                            const std::vector<Link>& links = {});

// Mounts `source`, a directory, onto each of `lockDirectories` (the UUCP
// lock directories that exist, each once: lockfile::distinct), or an empty
// tmpfs where `source` is empty: the program sees only the lock files a case
// puts there, and none of the machine's. Returns nullptr, or the path that
// failed, with errno saying why.
const char* mountPrivateLocks(const std::string& source, const std::vector<std::string>& lockDirectories);

// Two lock directories as a board may have them: a tmpfs over /var, so that
// /var/lock is a directory of its own and no longer a link to /run/lock,
// with `varLock` bind-mounted onto it, and `runLock` onto /run/lock. The
// directories named here, not the program's list: a program that looks in
// one of them only is then seen. The step that failed, or nullptr.
const char* mountSeparateLocks(const std::string& runLock, const std::string& varLock);

}  // namespace testsupport
