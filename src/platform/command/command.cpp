#include "command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "clocks.hpp"
#include "descriptor.hpp"

namespace command {

using error::Error;
using error::Result;
using error::Status;
using Clock = clocks::Steady;

namespace {

// The process group of the command that runs now, for a terminating signal's
// handler: the group is its own, so a terminal's ^C does not reach it.
// volatile sig_atomic_t, which every board's C library offers without
// locks (Linux's pids fit an int), where std::atomic<pid_t> needs ARMv6
// and Debian's armel baseline is ARMv5TE.
volatile std::sig_atomic_t runningGroup = 0;
static_assert(sizeof(std::sig_atomic_t) >= sizeof(pid_t));

// Everything the child needs, built before fork: it makes system calls only.
// It owns every byte its pointers point into, and can be neither copied nor
// moved, so they stay valid for its whole life (a short string's bytes live
// inside it and would move with it).
class Launch {
 public:
  Launch(const std::string& program, const std::vector<std::string>& args) : words_{program} {
    words_.insert(words_.end(), args.begin(), args.end());
    // The caller's other variables (QUOTING_STYLE, the locale) would change the output.
    if (const char* path = std::getenv("PATH")) {
      environment_.push_back(std::string("PATH=") + path);
    }
    argv_ = pointersInto(words_);
    envp_ = pointersInto(environment_);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;
  Launch(Launch&&) = delete;
  Launch& operator=(Launch&&) = delete;
  ~Launch() = default;

  [[nodiscard]] const char* program() const { return words_.front().c_str(); }
  [[nodiscard]] char* const* argv() const { return argv_.data(); }
  [[nodiscard]] char* const* envp() const { return envp_.data(); }

 private:
  static std::vector<char*> pointersInto(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
      pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
  }

  std::vector<std::string> words_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// In the child: dispositions set to "ignore" and the signal mask survive exec.
void resetSignals() {
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    (void)::sigaction(sig, &byDefault, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Reaps `pid`, which has ended or was killed. The signal handler stops
// targeting its group first: once reaped, the pid is free for reuse.
Result<int> reap(const std::string& program, pid_t pid) {
  runningGroup = 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return error::systemError(errno).context("wait for " + program);
    }
  }
  return status;
}

// Whether `pid` has ended by `deadline`; it is left for reap().
Result<bool> endsBy(const std::string& program, pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) {
        return error::systemError(errno).context("wait for " + program);
      }
    } else if (info.si_pid == pid) {
      return true;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    // No descriptor tells of a child's end on every kernel a board may run, so poll it.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

// Ends `pid` and the process group it leads. Async-signal-safe.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it never got a group of its own
}

// Started with SIGCHLD ignored, the kernel would reap the child and waitpid
// fail: SIGCHLD at its default while a command runs, the caller's own after.
class DefaultChildSignal {
 public:
  DefaultChildSignal() {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &byDefault, &before_);
  }
  DefaultChildSignal(const DefaultChildSignal&) = delete;
  DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;
  ~DefaultChildSignal() { ::sigaction(SIGCHLD, &before_, nullptr); }

 private:
  struct sigaction before_ = {};
};

// Reads `fd` to its end into `output`; false when `deadline` came first.
Result<bool> readUntilEnd(int fd, Clock::time_point deadline, std::string& output) {
  char chunk[4096];
  for (;;) {
    const int ready = descriptor::awaitUntil(fd, POLLIN, deadline);
    if (ready == 0) {
      return false;
    }
    const ssize_t count = ready > 0 ? ::read(fd, chunk, sizeof chunk) : -1;
    if (count > 0) {
      output.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return true;
    } else if (errno != EINTR) {
      return error::systemError(errno).context("read output");
    }
  }
}

Error startError(const std::string& program, int errnum) {
  if (errnum == ENOENT) {
    return Error(program + ": not found in the command search path");
  }
  return error::systemError(errnum).context(program);
}

[[noreturn]] void execChild(const Launch& launch, int in, int out, int err, int report) {
  // A group of its own, so that a run past the bound ends whatever it started.
  (void)::setpgid(0, 0);
  resetSignals();
  // Where the caller had 0, 1 or 2 closed, one of these may be 0, 1 or 2
  // itself and be overwritten by an earlier dup2: each is copied above 2 first.
  const int source[] = {::fcntl(in, F_DUPFD_CLOEXEC, 3), ::fcntl(out, F_DUPFD_CLOEXEC, 3),
                        ::fcntl(err, F_DUPFD_CLOEXEC, 3)};
  if (source[0] >= 0 && source[1] >= 0 && source[2] >= 0 && ::dup2(source[0], STDIN_FILENO) >= 0 &&
      ::dup2(source[1], STDOUT_FILENO) >= 0 && ::dup2(source[2], STDERR_FILENO) >= 0) {
    ::execvpe(launch.program(), launch.argv(), launch.envp());
  }
  const int failure = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// fork and exec rather than posix_spawnp: a failed exec is reported back
// through a close-on-exec pipe, which also holds under user-mode emulation.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int nullDevice, int out,
                    Clock::time_point deadline) {
  const Launch launch(program, args);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return error::systemError(errno).context("pipe");
  }
  const descriptor::Owned reportRead(report[0]);
  descriptor::Owned reportWrite(report[1]);

  // The caller's handlers must not run in the child before it resets them,
  // nor a terminating signal come before the child's group is published.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    execChild(launch, nullDevice, out, nullDevice, reportWrite.get());
  }
  const int forkError = errno;
  if (pid > 0) {
    (void)::setpgid(pid, pid);  // also here, so that the group exists before any kill
    runningGroup = pid;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    return error::systemError(forkError).context("fork");
  }
  reportWrite.reset();

  // The exec closes the pipe, or a failed one writes its errno. A child that
  // has done neither by the deadline counts as running: the read of its
  // output then ends at once, and it is killed.
  std::string reported;
  const Result<bool> closed = readUntilEnd(reportRead.get(), deadline, reported);
  if (!closed.ok() || reported.size() < sizeof(int)) {
    return pid;
  }
  int failure = 0;
  std::memcpy(&failure, reported.data(), sizeof failure);
  (void)reap(program, pid);  // the failed start is what to report
  return startError(program, failure);
}

Status succeeded(const std::string& program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  if (WIFSIGNALED(status)) {
    return Error(program + " killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return Error(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace

Result<std::string> captureOutput(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const DefaultChildSignal childSignal;  // given back after the child is reaped
  const descriptor::Owned nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (nullDevice.get() < 0) {
    return error::systemError(errno).context("open /dev/null");
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return error::systemError(errno).context("pipe");
  }
  const descriptor::Owned readEnd(ends[0]);
  descriptor::Owned writeEnd(ends[1]);

  ASSIGN_OR_RETURN(const pid_t child, spawn(program, args, nullDevice.get(), writeEnd.get(), deadline));
  writeEnd.reset();  // the child holds the only writer now, so EOF means it is done

  std::string output;
  const Result<bool> closed = readUntilEnd(readEnd.get(), deadline, output);
  Result<bool> ended = false;
  if (closed.ok() && closed.value()) {
    ended = endsBy(program, child, deadline);
  }
  if (!ended.ok() || !ended.value()) {
    killGroup(child);
  }
  const Result<int> status = reap(program, child);
  // Reaped on every way out; now the first failure is the one to report.
  RETURN_IF_ERROR(closed);
  ASSIGN_OR_RETURN(const bool endedInTime, ended);
  if (!endedInTime) {
    return Error(program + " did not end within " + error::durationText(timeout));
  }
  ASSIGN_OR_RETURN(const int waitStatus, status);
  RETURN_IF_ERROR(succeeded(program, waitStatus));
  return output;
}

void killRunningOnSignal() {
  if (const pid_t group = runningGroup; group > 0) {
    killGroup(group);
  }
}

}  // namespace command
