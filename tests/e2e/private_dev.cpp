#include "private_dev.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <stdexcept>
#include <utility>

#include "launch.hpp"
#include "private_mounts.hpp"
#include "processes.hpp"
#include "unprivileged.hpp"

namespace e2e {

namespace {

constexpr auto kRunLimit = std::chrono::seconds(30);

// Everything the child needs, built before fork: the harness has threads, so
// the child makes system calls only, and at once starts with_private_dev, one
// thread, which sets up the private /dev and starts the command.
struct Plan {
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  bool ownProcessGroup = false;
  int gate = -1;     // kept through the exec
  int started = -1;  // kept through the exec: with_private_dev writes a byte there
};

Plan makePlan(const std::vector<DevEntry>& dev, const RunOptions& options,
              const std::vector<std::string>& command = launchCommand(), int started = -1) {
  Plan plan;
  plan.started = started;
  plan.args = withPrivateDevCommand();
  std::vector<std::string>& args = plan.args;
  for (const DevEntry& entry : dev) {
    if (entry.linkTo.empty()) {
      args.push_back(entry.name + "=" + entry.boundFrom);
    } else {
      args.insert(args.end(), {"--link", entry.name + "=" + entry.linkTo});
    }
  }
  if (options.withoutDevNull) {
    args.emplace_back("--no-null");
  }
  if (!options.varLockDirectory.empty()) {
    args.insert(args.end(), {"--var-lock", options.varLockDirectory});
  }
  if (!options.lockDirectory.empty()) {
    args.insert(args.end(), {"--locks", options.lockDirectory});
  }
  if (options.unprivileged) {
    args.emplace_back("--as-nobody");
  }
  if (plan.started >= 0) {
    args.insert(args.end(), {"--started", std::to_string(plan.started)});
  }
  if (options.startGate[0] >= 0) {
    plan.gate = options.startGate[0];
    args.insert(args.end(), {"--gate", std::to_string(plan.gate)});
  }
  if (options.sigchldIgnored) {
    args.emplace_back("--sigchld-ignored");
  }
  if (options.signalsBlocked) {
    args.emplace_back("--signals-blocked");
  }
  for (const int fd : options.closedDescriptors) {
    args.insert(args.end(), {"--close", std::to_string(fd)});
  }
  args.emplace_back("--");
  args.insert(args.end(), options.launchedThrough.begin(), options.launchedThrough.end());
  args.insert(args.end(), command.begin(), command.end());
  for (std::string& arg : args) {
    plan.argv.push_back(arg.data());
  }
  plan.argv.push_back(nullptr);
  plan.environment = options.moreEnvironment;
  plan.environment.push_back("PATH=" + options.searchPath);
  for (std::string& entry : plan.environment) {
    plan.envp.push_back(entry.data());
  }
  plan.envp.push_back(nullptr);
  return plan;
}

// Under qemu-user a child forked by a process with several threads now and
// then hangs for good in the emulator before its exec (seen with 16 runs at
// once on a loaded machine). There alone, a child that has not started
// with_private_dev within kStartLimit is killed and forked again, and the
// harness says so; the run's time counts from the fork that ran.
const bool kUnderEmulator = withPrivateDevCommand().size() > 1;
constexpr int kStartLimitMilliseconds = 3000;
constexpr int kForks = 3;

// Whether with_private_dev wrote its byte on `started` within the limit. A
// byte, not the pipe's end: children forked meanwhile hold copies of it.
bool cameUp(int started) {
  pollfd ready{started, POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, kStartLimitMilliseconds) > 0 && ::read(started, &byte, 1) == 1;
}

// Best effort: the child is about to exit and has nowhere else to report.
void say(int fd, const char* text) { [[maybe_unused]] const ssize_t ignored = ::write(fd, text, ::strlen(text)); }

// `in` -1: standard input as the test's.
[[noreturn]] void execPlan(const Plan& plan, int in, int out, int err) {
  if (plan.ownProcessGroup) {
    ::setpgid(0, 0);
  }
  if ((plan.gate >= 0 && ::fcntl(plan.gate, F_SETFD, 0) != 0) ||
      (plan.started >= 0 && ::fcntl(plan.started, F_SETFD, 0) != 0) || (in >= 0 && ::dup2(in, STDIN_FILENO) < 0) ||
      ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
    say(err, "harness: descriptors not set up\n");
    ::_exit(125);
  }
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  say(STDERR_FILENO, "harness: with_private_dev not started\n");
  ::_exit(125);
}

// Reads both pipes (-1: none) to their end, or until the limit, when the
// child is killed. Sends the options' signal on the way.
using Clock = std::chrono::steady_clock;

// The options' signal for the child: sent once `signalAfter` has passed and,
// where given, `signalWhen` says so (asked every 10 ms from then on).
class PlannedSignal {
 public:
  PlannedSignal(const RunOptions& options, Clock::time_point started)
      : options_(options),
        at_(options.signalDuringRun != 0 ? started + options.signalAfter : Clock::time_point::max()) {}
  // Sends it if it is due; the time by which to look again.
  Clock::time_point sendIfDue(pid_t child, Clock::time_point now) {
    if (now < at_) {
      return at_;
    }
    if (options_.signalWhen && !options_.signalWhen()) {
      return now + std::chrono::milliseconds(10);
    }
    ::kill(child, options_.signalDuringRun);
    sent_ = now;
    at_ = Clock::time_point::max();
    return at_;
  }
  // When it was sent, if it was.
  [[nodiscard]] std::optional<Clock::time_point> sent() const { return sent_; }

 private:
  const RunOptions& options_;
  Clock::time_point at_;
  std::optional<Clock::time_point> sent_;
};

bool drain(int out, int err, pid_t child, const RunOptions& options, std::string& outText, std::string& errText,
           std::optional<Clock::time_point>& signalled) {
  const auto started = Clock::now();
  const auto deadline = started + kRunLimit;
  PlannedSignal planned(options, started);
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = (out >= 0 ? 1 : 0) + (err >= 0 ? 1 : 0);
  while (open > 0) {
    const auto now = Clock::now();
    const auto until = planned.sendIfDue(child, now);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, until) - now);
    if (now >= deadline) {
      ::kill(child, SIGKILL);
      signalled = planned.sent();
      return false;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throw std::runtime_error("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t count = ::read(fds[i].fd, chunk, sizeof chunk);
      if (count > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  signalled = planned.sent();
  return true;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start) + " <no line feed>");
  }
  return lines;
}

}  // namespace

std::string whyNoPrivateDev() {
  const pid_t child = testsupport::forked();
  if (child == 0) {
    ::_exit(testsupport::unshareMounts() ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return "";
  }
  const int failure = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  if (!testsupport::runningAsRoot() && failure == EINVAL) {
    // qemu-user keeps threads of its own, in a forked child too.
    return "no user namespace for a process with more than one thread (qemu-user has its own): needs root here";
  }
  return std::string(
             "no private mount namespace here (as root, or in a user namespace where the kernel "
             "allows them): ") +
         ::strerror(failure);
}

std::string whyNotUnprivileged() {
  if (!testsupport::runningAsRoot()) {
    return "needs root: the case needs a second real user";
  }
  const std::string program = launchCommand().back();
  const std::string reached = testsupport::asUnprivileged(
      [&] { return std::string(::access(program.c_str(), R_OK | X_OK) == 0 ? "" : ::strerror(errno)); });
  return reached.empty() ? "" : "the unprivileged user cannot start " + program + ": " + reached;
}

Outcome runInPrivateDev(const std::vector<DevEntry>& dev, const RunOptions& options) {
  return runCommandInPrivateDev(dev, launchCommand(), options);
}

Outcome runCommandInPrivateDev(const std::vector<DevEntry>& dev, const std::vector<std::string>& command,
                               const RunOptions& options) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (options.standardErrorWithoutReader) {
    ::close(std::exchange(errPipe[0], -1));  // before fork, so that no copy of it lives on
  }
  std::chrono::steady_clock::time_point started;  // of the fork that ran
  std::chrono::system_clock::time_point startedAt;
  pid_t child = -1;
  for (int fork = 1;; ++fork) {
    int startedPipe[2] = {-1, -1};
    if (kUnderEmulator && ::pipe2(startedPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    const Plan plan = makePlan(dev, options, command, startedPipe[1]);
    started = std::chrono::steady_clock::now();
    startedAt = std::chrono::system_clock::now();
    child = testsupport::forked();
    if (child == 0) {
      execPlan(plan, -1, outPipe[1], errPipe[1]);
    }
    if (!kUnderEmulator) {
      break;
    }
    ::close(startedPipe[1]);
    const bool ran = cameUp(startedPipe[0]);
    ::close(startedPipe[0]);
    if (ran || fork == kForks) {
      break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::fprintf(stderr, "e2e: fork %d of a run hung in qemu-user before with_private_dev started; forked again\n",
                 fork);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  Outcome run;
  std::string errText;
  std::optional<Clock::time_point> signalled;
  run.timedOut = !drain(outPipe[0], errPipe[0], child, options, run.standardOutput, errText, signalled);
  ::close(outPipe[0]);
  if (errPipe[0] >= 0) {
    ::close(errPipe[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto ended = std::chrono::steady_clock::now();
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
  if (signalled) {
    run.afterSignal = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *signalled);
  }
  run.startedAt = startedAt;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.lines = splitLines(errText);
  return run;
}

Holder::Holder(const std::vector<DevEntry>& dev, const std::vector<std::string>& command, const RunOptions& options) {
  Plan plan = makePlan(dev, options, command);
  plan.ownProcessGroup = true;
  int inPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = testsupport::forked();
  if (pid_ == 0) {
    execPlan(plan, inPipe[0], nowhere, nowhere);
  }
  ::close(inPipe[0]);
  ::close(nowhere);
  input_ = inPipe[1];
  ::setpgid(pid_, pid_);  // as the child does: whichever comes first
}

Holder::~Holder() {
  ::kill(-pid_, SIGTERM);
  ::close(input_);
  ::waitpid(pid_, nullptr, 0);
  ::kill(-pid_, SIGKILL);  // whatever it started and left behind
}

std::string messageOf(const std::string& line) {
  static const std::regex stamped(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*)$)");
  std::smatch parts;
  if (!std::regex_match(line, parts, stamped)) {
    return "<no date-time stamp> " + line;
  }
  const auto in = [&](std::size_t part, int low, int high) {
    const int value = std::stoi(parts[part].str());
    return value >= low && value <= high;
  };
  if (!in(2, 1, 12) || !in(3, 1, 31) || !in(4, 0, 23) || !in(5, 0, 59) || !in(6, 0, 60)) {
    return "<bad date-time stamp> " + line;
  }
  return parts[7].str();
}

}  // namespace e2e
