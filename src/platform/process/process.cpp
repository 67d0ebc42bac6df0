#include "process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace process {

namespace {

// Every signal whose default action ends the process, but SIGPIPE, which
// is ignored, and SIGKILL, which cannot be caught: SIGABRT as the program's
// own misuse checks and an allocation that fails abort, SIGALRM as a
// launcher's alarm survives exec, the faults as a bug would raise them.
// The real-time ones follow, as the C library offers them.
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Calls `each` with every terminating signal.
template <typename Each>
void forEachTerminating(Each each) {
  for (const int sig : kTerminating) {
    each(sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    each(sig);
  }
}

void (*releaseOnSignal)() = nullptr;

void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // The lowest free number is this one. Without /dev/null, a descriptor
      // that reads and writes nothing holds it: "/" opened only as a path.
      if (::open("/dev/null", O_RDWR) < 0) {
        (void)::open("/", O_PATH | O_DIRECTORY);
      }
    }
  }
}

sigset_t terminatingSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  forEachTerminating([&](int sig) { ::sigaddset(&set, sig); });
  return set;
}

// Installs `handler` for `sig`; whether it was ignored before, in the same call.
bool setHandler(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  struct sigaction before = {};
  action.sa_handler = handler;
  action.sa_mask = terminatingSignals();  // one release at a time
  return ::sigaction(sig, &action, &before) == 0 && before.sa_handler == SIG_IGN;
}

void releaseAndEnd(int sig) {
  releaseOnSignal();
  // The default action ends the process as the sender meant, once the handler returns.
  (void)setHandler(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void prepare(void (*release)()) {
  openClosedStandardDescriptors();
  for (const int sig : {SIGPIPE, SIGTTOU, SIGTTIN}) {
    (void)setHandler(sig, SIG_IGN);
  }
  releaseOnSignal = release;
  // Held back while the handlers go in, so that one that comes meanwhile is
  // judged once it is known whether it was ignored at start; the mask the
  // launcher left is put back after.
  const sigset_t terminating = terminatingSignals();
  sigset_t launcherMask;
  ::sigprocmask(SIG_BLOCK, &terminating, &launcherMask);
  // A signal ignored at start (nohup) stays ignored: the handler goes in,
  // and the ignore back where it was there before, which also drops it if
  // it came meanwhile.
  forEachTerminating([](int sig) {
    if (setHandler(sig, releaseAndEnd)) {
      (void)setHandler(sig, SIG_IGN);
    }
  });
  ::sigprocmask(SIG_SETMASK, &launcherMask, nullptr);
}

}  // namespace process
