#include "command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "processes.hpp"
#include "result_matchers.hpp"

namespace command {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

using namespace std::chrono_literals;

// The search path of whoever runs the tests may hold directories they cannot
// read, which turns "not found" into "permission denied": the tests set their own.
class CaptureOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_F(CaptureOutput, ReturnsStandardOutputAndDropsErrorOutput) {
  const auto output = captureOutput("sh", {"-c", "printf 'one\\ntwo\\n'; echo noise >&2"}, 5s);
  ASSERT_THAT(output, IsOk());
  EXPECT_EQ(output.value(), "one\ntwo\n");
}

// A caller started with standard descriptors closed: the descriptors the
// command gets may then be 0, 1 or 2, and none may end up as another.
TEST_F(CaptureOutput, KeepsErrorOutputOutWithTheCallersStandardDescriptorsClosed) {
  for (const auto body : {+[] { ::close(STDOUT_FILENO); }, +[] { ::close(STDIN_FILENO); },
                          +[] { ::close(STDIN_FILENO), ::close(STDOUT_FILENO), ::close(STDERR_FILENO); }}) {
    static void (*closing)() = nullptr;
    closing = body;
    const int status = testsupport::inChild([] {
      closing();
      const auto output = captureOutput("sh", {"-c", "echo out; echo noise >&2; cat"}, 5s);
      ::_exit(!output.ok() ? 3 : output.value() != "out\n" ? 4 : 0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << " (exit 3: it failed; 4: output other than one line, out)";
  }
}

TEST_F(CaptureOutput, TakesOutputLargerThanThePipeHolds) {
  const auto output = captureOutput("head", {"-c", "300000", "/dev/zero"}, 5s);
  ASSERT_THAT(output, IsOk());
  EXPECT_EQ(output.value().size(), 300000U);
}

TEST_F(CaptureOutput, ReportsWhyTheCommandFailed) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {"no-such-command-here", {}, "no-such-command-here: not found in the command search path"},
      {"sh", {"-c", "exit 2"}, "sh exited with status 2"},
      {"sh", {"-c", "kill -9 $$"}, "sh killed by signal 9"},
  };
  for (const Case& c : cases) {
    const auto output = captureOutput(c.program, c.args, 5s);
    ASSERT_FALSE(output.ok()) << c.program;
    EXPECT_THAT(output, FailsWith(c.text));
  }
}

// The signals the C library keeps for itself (32 up to SIGRTMIN) can be set
// back by no program: a caller started with them ignored (under make, whose
// posix_spawn leaves them so) passes that on. Those of them this process
// ignores, as /proc/PID/status shows a mask.
std::string reservedSignalsIgnoredHere() {
  std::ifstream status("/proc/self/status");
  unsigned long long ignored = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:\t", 0) == 0) {
      ignored = std::stoull(line.substr(std::string("SigIgn:\t").size()), nullptr, 16);
    }
  }
  unsigned long long reserved = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) {
    reserved |= 1ULL << (sig - 1);
  }
  std::ostringstream mask;
  mask << std::hex << std::setw(16) << std::setfill('0') << (ignored & reserved);
  return mask.str();
}

TEST_F(CaptureOutput, NothingOfTheCallersStateReachesTheCommand) {
  ::setenv("QUOTING_STYLE", "c", 1);
  EXPECT_THAT(captureOutput("env", {}, 5s), HasValue("PATH=/usr/bin:/bin\n"));
  // A short one too, whose bytes a string keeps inside itself.
  ::setenv("PATH", "/bin", 1);
  EXPECT_THAT(captureOutput("env", {}, 5s), HasValue("PATH=/bin\n"));
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::unsetenv("QUOTING_STYLE");

  // Ignored dispositions and the signal mask survive exec; SIGCHLD ignored
  // would also let the kernel reap the child before it is waited for.
  std::signal(SIGUSR1, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);
  sigset_t blocked;
  sigset_t before;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const auto state = captureOutput("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, 5s);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(std::signal(SIGCHLD, SIG_DFL), SIG_IGN) << "the caller's SIGCHLD was not given back";
  std::signal(SIGUSR1, SIG_DFL);
  ASSERT_THAT(state, IsOk());
  EXPECT_EQ(state.value(), "SigBlk:\t0000000000000000\nSigIgn:\t" + reservedSignalsIgnoredHere() + "\n");
}

TEST_F(CaptureOutput, EndsACommandThatRunsPastTheBoundAndWhatItStarted) {
  struct Case {
    const char* name;
    std::string script;  // writes the pid that must not outlive the run to $1
  };
  const Case cases[] = {
      {"never ends", "echo $$ > \"$1\"; exec sleep 10"},
      {"ends, leaving a child that holds its output", "sleep 10 & echo $! > \"$1\""},
  };
  for (const Case& c : cases) {
    char pidFile[] = "/tmp/command_test_XXXXXX";
    ::close(::mkstemp(pidFile));
    const auto started = std::chrono::steady_clock::now();
    // A bound long enough for a loaded machine to start sh and write the
    // pid; the end, below one more 2 s wait after it.
    const auto output = captureOutput("sh", {"-c", c.script, "sh", pidFile}, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms) << c.name;
    ASSERT_FALSE(output.ok()) << c.name;
    EXPECT_THAT(output, FailsWith("sh did not end within 1s")) << c.name;
    pid_t left = 0;
    EXPECT_TRUE(std::ifstream(pidFile) >> left) << c.name;
    EXPECT_TRUE(left > 0 && testsupport::processEnded(left)) << c.name << ": " << left << " still runs";
    ::unlink(pidFile);
  }
}

}  // namespace
}  // namespace command
