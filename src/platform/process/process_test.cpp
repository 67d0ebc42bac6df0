#include "process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "processes.hpp"

namespace process {
namespace {

// Each case runs in a child (testsupport::inChild), as the program's start-up
// does: it changes the process for good. The child's exit status is the outcome.
using testsupport::inChild;

bool isNullDevice(int fd) {
  struct stat seen = {};
  struct stat null = {};
  return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 && seen.st_rdev == null.st_rdev &&
         S_ISCHR(seen.st_mode);
}

TEST(Prepare, OpensClosedStandardDescriptorsOnDevNull) {
  const int status = inChild([] {
    ::close(STDIN_FILENO);
    ::close(STDERR_FILENO);
    prepare([] {});
    // Standard output was open: it is left as it was.
    if (!isNullDevice(STDIN_FILENO) || !isNullDevice(STDERR_FILENO) || isNullDevice(STDOUT_FILENO)) {
      ::_exit(1);
    }
    // The next descriptor opened is no longer one of them.
    if (::open("/dev/null", O_RDONLY) <= STDERR_FILENO) {
      ::_exit(2);
    }
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Prepare, IgnoresStraySignalsAndRespectsAnInheritedIgnore) {
  const int status = inChild([] {
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    std::signal(SIGUSR1, SIG_IGN);
    prepare([] {});
    struct sigaction seen = {};
    for (const int sig : {SIGPIPE, SIGTTOU, SIGTTIN, SIGHUP, SIGUSR1}) {
      if (::sigaction(sig, nullptr, &seen) != 0 || seen.sa_handler != SIG_IGN) {
        ::_exit(sig);
      }
    }
    ::raise(SIGPIPE);  // survives
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Whether this platform delivers `sig` to a handler at all: qemu-user keeps
// the last real-time signals for itself.
bool delivered(int sig) {
  static int target = 0;
  target = sig;
  const int status = inChild([] {
    static volatile std::sig_atomic_t arrived = 0;
    std::signal(target, [](int) { arrived = 1; });
    ::raise(target);
    ::_exit(arrived != 0 ? 0 : 1);
  });
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every signal whose default action ends the process; SIGABRT as abort()
// raises it: the program's misuse checks and a failed allocation.
TEST(Prepare, ReleasesThenEndsByTheSameTerminatingSignal) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (delivered(sig)) {
      signals.push_back(sig);
    }
  }
  const rlimit noCore{0, 0};  // in the child alone: no core files from those that dump one
  for (const int sig : signals) {
    int released[2];
    ASSERT_EQ(::pipe(released), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      static int writeEnd = -1;
      writeEnd = released[1];
      ::setrlimit(RLIMIT_CORE, &noCore);
      prepare([] { [[maybe_unused]] const ssize_t ignored = ::write(writeEnd, "r", 1); });
      if (sig == SIGABRT) {
        std::abort();
      }
      ::raise(sig);
      ::_exit(0);  // not reached: the signal ends the process
    }
    ::close(released[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    char mark = 0;
    EXPECT_EQ(::read(released[0], &mark, 1), 1) << "release not run for signal " << sig;
    ::close(released[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
  }
}

}  // namespace
}  // namespace process
