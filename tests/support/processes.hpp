#pragma once

#include <sys/types.h>

namespace testsupport {

// Whether process `pid` has ended (gone, or a zombie its new parent has not
// reaped yet), waiting up to 2 s for it.
bool processEnded(pid_t pid);

// fork(), or std::system_error where it fails: -1 handed on to kill()
// would signal every process this user may signal, and to waitpid() any
// child. Each helper below forks with it.
pid_t forked();

// Runs `body` in a forked child that then exits with status 0, and returns
// the child's wait status: for what changes or ends a process for good.
int inChild(void (*body)());

// A child process that lives, paused, until its owner goes: a live process id.
class LiveProcess {
 public:
  LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  ~LiveProcess();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The id of a child that has ended and been reaped: a process that is gone.
pid_t endedProcessId();

}  // namespace testsupport
