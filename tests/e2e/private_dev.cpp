#include "private_dev.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <utility>

#include "clocks.hpp"
#include "descriptor.hpp"
#include "launch.hpp"
#include "lockfile.hpp"
#include "private_mounts.hpp"
#include "processes.hpp"
#include "unprivileged.hpp"

namespace e2e {

namespace {

constexpr auto kRunLimit = std::chrono::seconds(30);

// Everything the child needs, built before fork: the harness has threads, so
// the child makes system calls only.
struct Plan {
  std::string root;
  std::vector<std::string> targets;
  std::vector<std::string> sources;
  std::vector<std::string> directories;
  std::vector<testsupport::Link> links;
  std::vector<std::string> lockDirectories;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  RunOptions options;
  bool ownProcessGroup = false;
  int ready = -1;  // where the child says it is set up, if anyone waits for that
};

Plan makePlan(const std::vector<DevEntry>& dev, const RunOptions& options,
              const std::vector<std::string>& command = launchCommand()) {
  Plan plan;
  plan.options = options;
  plan.lockDirectories = lockfile::distinct(lockfile::kLockDirectories);
  char root[] = "/tmp/modemfind-e2e-XXXXXX";
  if (::mkdtemp(root) == nullptr) {
    throw std::runtime_error("mkdtemp");
  }
  plan.root = root;
  std::vector<DevEntry> all = dev;
  if (!options.withoutDevNull) {
    all.push_back({"null", "/dev/null"});
  }
  for (const DevEntry& entry : all) {
    const std::string path = plan.root + "/" + entry.name;
    if (entry.linkTo.empty()) {
      plan.targets.push_back(path);
      plan.sources.push_back(entry.boundFrom);
      continue;
    }
    for (std::size_t slash = entry.name.find('/'); slash != std::string::npos;
         slash = entry.name.find('/', slash + 1)) {
      plan.directories.push_back(plan.root + "/" + entry.name.substr(0, slash));
    }
    plan.links.push_back({path, entry.linkTo});
  }
  plan.args = options.launchedThrough;
  plan.args.insert(plan.args.end(), command.begin(), command.end());
  for (std::string& arg : plan.args) {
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
// then hangs for good in the emulator before it is set up (a futex of a lock
// another thread held at the fork; seen with 16 runs at once on a loaded
// machine). Such a child is killed and forked again, soon: until then it also
// holds copies of the other runs' output pipes, and their ends wait for it.
// The harness's own start is not what a case checks.
constexpr auto kSetUpLimit = std::chrono::seconds(3);
constexpr int kForks = 3;

// Whether the child said on `ready` that it is set up, within kSetUpLimit.
// A byte, not the pipe's end: children forked meanwhile hold copies of it.
bool setUp(int ready) {
  char byte = 0;
  return descriptor::awaitUntil(ready, POLLIN, clocks::Steady::now() + kSetUpLimit) > 0 && ::read(ready, &byte, 1) == 1;
}

// Best effort: the child is about to exit and has nowhere else to report.
void say(int fd, const char* text) { [[maybe_unused]] const ssize_t ignored = ::write(fd, text, ::strlen(text)); }

[[noreturn]] void die(int fd, const char* step) {
  const char* reason = ::strerror(errno);
  say(fd, "private /dev set-up failed: ");
  say(fd, step);
  say(fd, ": ");
  say(fd, reason);
  say(fd, "\n");
  ::_exit(125);
}

// Inherited through exec: ignored dispositions, the mask, closed descriptors.
void leaveAsALauncherWould(const RunOptions& options) {
  if (options.sigchldIgnored) {
    ::signal(SIGCHLD, SIG_IGN);
  }
  if (options.signalsBlocked) {
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
  }
  for (const int fd : options.closedDescriptors) {
    ::close(fd);
  }
}

// Takes one token from the gate: the caller puts one in for each run.
void waitAtTheGate(const int (&gate)[2]) {
  if (gate[0] < 0) {
    return;
  }
  ::close(gate[1]);
  char token = 0;
  while (::read(gate[0], &token, 1) < 0 && errno == EINTR) {
  }
}

// `in` -1: standard input as the test's.
[[noreturn]] void enterPrivateDevAndExec(const Plan& plan, int in, int out, int err) {
  if (!testsupport::unshareMounts()) {
    die(err, "unshare");
  }
  if (const char* failed =
          testsupport::mountPrivateDev(plan.root, plan.targets, plan.sources, plan.directories, plan.links)) {
    die(err, failed);
  }
  if (const char* failed = testsupport::mountPrivateLocks(plan.options.lockDirectory, plan.lockDirectories)) {
    die(err, failed);
  }
  if (plan.options.unprivileged && !testsupport::becomeNobody()) {
    die(err, "drop privileges");
  }
  if (plan.ownProcessGroup && ::setpgid(0, 0) != 0) {
    die(err, "setpgid");
  }
  if ((in >= 0 && ::dup2(in, STDIN_FILENO) < 0) || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
    die(err, "dup2");
  }
  if (plan.ready >= 0) {
    say(plan.ready, "r");
  }
  waitAtTheGate(plan.options.startGate);
  leaveAsALauncherWould(plan.options);
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  die(STDERR_FILENO, plan.argv[0]);
}

// Reads both pipes (-1: none) to their end, or until the limit, when the
// child is killed. Sends the options' signal on the way.
bool drain(int out, int err, pid_t child, const RunOptions& options, std::string& outText, std::string& errText) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto deadline = started + kRunLimit;
  auto signalAt = options.signalDuringRun != 0 ? started + options.signalAfter : Clock::time_point::max();
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = (out >= 0 ? 1 : 0) + (err >= 0 ? 1 : 0);
  while (open > 0) {
    const auto now = Clock::now();
    if (now >= signalAt) {
      ::kill(child, options.signalDuringRun);
      signalAt = Clock::time_point::max();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, signalAt) - now);
    if (now >= deadline) {
      ::kill(child, SIGKILL);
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
  Plan plan;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (options.standardErrorWithoutReader) {
    ::close(std::exchange(errPipe[0], -1));  // before fork, so that no copy of it lives on
  }
  std::chrono::steady_clock::time_point started;  // of the fork that ran
  pid_t child = -1;
  for (int fork = 1;; ++fork) {
    plan = makePlan(dev, options);  // a staging directory of its own: a killed child may have used its own
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    plan.ready = ready[1];
    started = std::chrono::steady_clock::now();
    child = testsupport::forked();
    if (child == 0) {
      enterPrivateDevAndExec(plan, -1, outPipe[1], errPipe[1]);
    }
    ::close(ready[1]);
    const bool wasSetUp = setUp(ready[0]);
    ::close(ready[0]);
    if (wasSetUp || fork == kForks) {
      break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::rmdir(plan.root.c_str());
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  Outcome run;
  std::string errText;
  run.timedOut = !drain(outPipe[0], errPipe[0], child, options, run.standardOutput, errText);
  ::close(outPipe[0]);
  if (errPipe[0] >= 0) {
    ::close(errPipe[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.lines = splitLines(errText);
  ::rmdir(plan.root.c_str());
  return run;
}

Holder::Holder(const std::vector<DevEntry>& dev, const std::vector<std::string>& command, const RunOptions& options) {
  Plan plan = makePlan(dev, options, command);
  plan.ownProcessGroup = true;
  root_ = plan.root;
  int inPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = testsupport::forked();
  if (pid_ == 0) {
    enterPrivateDevAndExec(plan, inPipe[0], nowhere, nowhere);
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
  ::rmdir(root_.c_str());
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
