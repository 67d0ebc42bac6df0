#pragma once

#include <sys/types.h>

namespace testsupport {

// Whether process `pid` has ended (gone, or a zombie its new parent has not
// reaped yet), waiting up to 2 s for it.
bool processEnded(pid_t pid);

}  // namespace testsupport
