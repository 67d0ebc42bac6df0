#pragma once

#include <sys/types.h>

namespace testsupport {

// Whether process `pid` has ended (gone, or a zombie its new parent has not
// reaped yet), waiting up to 2 s for it.
bool processEnded(pid_t pid);

// Runs `body` in a forked child that then exits with status 0, and returns
// the child's wait status: for what changes or ends a process for good.
int inChild(void (*body)());

}  // namespace testsupport
