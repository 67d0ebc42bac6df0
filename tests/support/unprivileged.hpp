#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Root ignores a terminal's exclusive-use mark and file modes, so those
// checks run as this user and group.
constexpr unsigned kNobody = 65534;

bool runningAsRoot();

// Whether the program can know that the exclusive mark it set is its own, and
// so clear it at close: it read the mark clear first (`markReadable`: not
// under qemu-user), or it has no CAP_SYS_ADMIN, so its open proved it.
bool markOwnerKnowable(bool markReadable);

// Makes the calling process kNobody, without supplementary groups. System
// calls only, so a child forked from a threaded process may call it.
bool becomeNobody();

// Runs `body` in a child process as an unprivileged user and returns the text
// it returned: as kNobody when the caller is root, else as the caller.
std::string asUnprivileged(const std::function<std::string()>& body);

// What a plain open of `path` by an unprivileged user gives: "opened", or the
// system's text for why not. Only the exclusive mark or the file mode refuses it.
std::string openAsUnprivileged(const std::string& path);

}  // namespace testsupport
