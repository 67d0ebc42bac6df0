#include "process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace process {

namespace {

constexpr int kTerminating[] = {SIGHUP, SIGINT, SIGTERM};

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

void setHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  for (const int other : kTerminating) {
    ::sigaddset(&action.sa_mask, other);  // one release at a time
  }
  ::sigaction(sig, &action, nullptr);
}

void onTerminatingSignal(int sig) {
  releaseOnSignal();
  // The default action ends the process as the sender meant, once the handler returns.
  setHandler(sig, SIG_DFL);
  ::raise(sig);
}

bool ignoredAtStart(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void prepare(void (*release)()) {
  openClosedStandardDescriptors();
  for (const int sig : {SIGPIPE, SIGTTOU, SIGTTIN}) {
    setHandler(sig, SIG_IGN);
  }
  releaseOnSignal = release;
  for (const int sig : kTerminating) {
    if (!ignoredAtStart(sig)) {
      setHandler(sig, onTerminatingSignal);
    }
  }
}

}  // namespace process
