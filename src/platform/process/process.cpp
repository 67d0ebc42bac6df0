#include "process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace process {

namespace {

constexpr int kTerminating[] = {SIGHUP, SIGINT, SIGTERM};

void (*releaseOnSignal)() = nullptr;

// While the handlers go in, whether each signal was ignored at start is not
// known yet: one that comes then waits here to be judged.
std::atomic<bool> preparing{false};
std::atomic<int> arrivedWhilePreparing{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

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

// Installs `handler` for `sig`; whether it was ignored before, in the same call.
bool setHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = handler;
  for (const int other : kTerminating) {
    ::sigaddset(&action.sa_mask, other);  // one release at a time
  }
  return ::sigaction(sig, &action, &before) == 0 && before.sa_handler == SIG_IGN;
}

void releaseAndEnd(int sig) {
  releaseOnSignal();
  // The default action ends the process as the sender meant, once the handler returns.
  (void)setHandler(sig, SIG_DFL);
  ::raise(sig);
}

void onTerminatingSignal(int sig) {
  if (preparing.load()) {
    arrivedWhilePreparing = sig;
    return;
  }
  releaseAndEnd(sig);
}

}  // namespace

void prepare(void (*release)()) {
  openClosedStandardDescriptors();
  for (const int sig : {SIGPIPE, SIGTTOU, SIGTTIN}) {
    (void)setHandler(sig, SIG_IGN);
  }
  releaseOnSignal = release;
  // A signal ignored at start (nohup) stays ignored: the handler goes in,
  // and the ignore back where it was there before.
  bool ignored[NSIG] = {};
  preparing = true;
  for (const int sig : kTerminating) {
    if (setHandler(sig, onTerminatingSignal)) {
      ignored[sig] = true;
      (void)setHandler(sig, SIG_IGN);
    }
  }
  preparing = false;
  if (const int sig = arrivedWhilePreparing.exchange(0); sig != 0 && !ignored[sig]) {
    releaseAndEnd(sig);
  }
}

}  // namespace process
