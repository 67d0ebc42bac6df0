#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Root ignores a terminal's exclusive-use mark and file modes, so those
// checks run as this user and group.
constexpr unsigned kNobody = 65534;

bool runningAsRoot();

// Makes the calling process kNobody, without supplementary groups. System
// calls only, so a child forked from a threaded process may call it.
bool becomeNobody();

// Runs `body` in a child process as an unprivileged user and returns the text
// it returned: as kNobody when the caller is root, else as the caller.
std::string asUnprivileged(const std::function<std::string()>& body);

}  // namespace testsupport
