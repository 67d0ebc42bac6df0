#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "launch.hpp"
#include "line_settings.hpp"
#include "private_dev.hpp"
#include "processes.hpp"
#include "simulated_modem.hpp"
#include "temporary_directory.hpp"
#include "unprivileged.hpp"
#include "uucp_locks.hpp"

namespace e2e {
namespace {

using modemsim::Behaviour;
using modemsim::SimulatedModem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const Behaviour kOtherModel{.model = "SIMCOM_SIM7600G-H"};
const std::string kProbe = "AT\r\nAT+CGMM\r\n";
const Lines kFoundTtyUSB1 = {"VORN forever!!!", "Checking port:  ttyUSB1", "Found modem on port: ttyUSB1", "END"};
const Lines kBusyTtyUSB1 = {"VORN forever!!!", "Checking port:  ttyUSB1",
                            "MAIN finished with error: soft port search: connect: open port: Serial port busy", "END"};
const Lines kSilentTtyUSB1 = {
    "VORN forever!!!", "Checking port:  ttyUSB1",
    "MAIN finished with error: soft port search: ping error: make serial request: port read: no reply within 2s",
    "END"};

// A private /dev filled with simulated modems, and the program run in it.
class Program : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { whyNot_ = whyNoPrivateDev(); }
  void SetUp() override {
    if (!whyNot_.empty()) {
      GTEST_SKIP() << whyNot_;
    }
  }

  SimulatedModem& modemAt(const std::string& name, const Behaviour& behaviour = {}) {
    auto& sim = modems_[name] = std::make_unique<SimulatedModem>(behaviour);
    // Open to everyone, as for a user of the dialout group, unless a case says otherwise.
    EXPECT_EQ(::chmod(sim->devicePath().c_str(), 0666), 0);
    sim->start();
    dev_.push_back({name, sim->devicePath()});
    return *sim;
  }
  void regularFileAt(const std::string& name) { dev_.push_back({name, ""}); }
  // The three known ports answer "OK" but are another model: the full search runs.
  void otherModelsOnTheKnownPorts() {
    for (const char* name : {"ttyUSB1", "ttyUSB2", "ttyUSB3"}) {
      modemAt(name, kOtherModel);
    }
  }
  // An empty /dev again, for the next case of a table.
  void startOver() {
    modems_.clear();
    dev_.clear();
  }

  // Runs the program, then lets every simulator take in what it was sent.
  // Returns the messages of its log lines.
  Lines runToItsEnd(const RunOptions& options) {
    last_ = runInPrivateDev(dev_, options);
    stopModems();
    EXPECT_FALSE(last_.timedOut) << "the program did not end";
    EXPECT_EQ(last_.standardOutput, "");
    return messagesOf(last_);
  }
  // The same, for a run that ends as every run should: normally, with status 0.
  Lines run(const RunOptions& options = {}) {
    Lines messages = runToItsEnd(options);
    EXPECT_EQ(last_.exitStatus, 0);
    return messages;
  }
  // Runs `count` programs at once in the same /dev; the messages of each.
  std::vector<Lines> runAtOnce(int count, RunOptions options) {
    // Each waits, set up, until all have had the time to get there.
    EXPECT_EQ(::pipe2(options.startGate, O_CLOEXEC), 0);
    // Plain threads: the 32-bit boards' C++ library has no std::future.
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    std::vector<std::thread> runs;
    runs.reserve(outcomes.size());
    for (Outcome& outcome : outcomes) {
      runs.emplace_back([&] { outcome = runInPrivateDev(dev_, options); });
    }
    std::this_thread::sleep_for(300ms);
    const std::string tokens(static_cast<std::size_t>(count), 'x');
    EXPECT_EQ(::write(options.startGate[1], tokens.data(), tokens.size()), count);
    ::close(options.startGate[1]);
    for (std::thread& run : runs) {
      run.join();
    }
    std::vector<Lines> all;
    for (const Outcome& outcome : outcomes) {
      EXPECT_LT(outcome.elapsed, 10s) << "a program did not start";
      EXPECT_FALSE(outcome.timedOut) << "a program did not end";
      EXPECT_EQ(outcome.exitStatus, 0);
      all.push_back(messagesOf(outcome));
    }
    ::close(options.startGate[0]);
    stopModems();
    return all;
  }
  // Runs the program on a thread of its own while `meanwhile` runs on the
  // caller's, then lets every simulator take in what it was sent.
  Lines runWhile(const RunOptions& options, const std::function<void()>& meanwhile) {
    std::thread program([&] { last_ = runInPrivateDev(dev_, options); });
    meanwhile();
    program.join();
    stopModems();
    EXPECT_FALSE(last_.timedOut) << "the program did not end";
    return messagesOf(last_);
  }
  // Waits up to 2 s for the program to have sent its first AT to `name`: it
  // holds the port then, and waits for the reply.
  bool probing(const std::string& name) {
    for (int tries = 0; tries < 200; ++tries) {
      if (received(name) == "AT\r\n") {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Lets every simulator take in what it was sent.
  void stopModems() {
    for (auto& [name, sim] : modems_) {
      sim->stop();
    }
  }
  static Lines messagesOf(const Outcome& outcome) {
    Lines messages;
    for (const std::string& line : outcome.lines) {
      messages.push_back(messageOf(line));
    }
    return messages;
  }
  std::string received(const std::string& name) { return modems_.at(name)->received(); }

  static inline std::string whyNot_;
  std::vector<DevEntry> dev_;
  std::map<std::string, std::unique_ptr<SimulatedModem>> modems_;
  Outcome last_;
};

// A directory for the lock files of a case, seen by the program as its
// /run/lock: writable by everyone, as that is.
class LockDirectory {
 public:
  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  [[nodiscard]] std::string lockOf(const std::string& device) const { return dir_.file("LCK.." + device); }

 private:
  testsupport::TemporaryDirectory dir_{"modemfind-locks", 01777};
};

TEST_F(Program, MissingTtyUSB1EndsTheRunAtOnce) {
  modemAt("ttyUSB2");
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1",
                          "MAIN finished with error: soft port search: connect: open port: no such file or directory",
                          "END"}));
  EXPECT_EQ(received("ttyUSB2"), "");
}

TEST_F(Program, FindsTheModemOnTtyUSB1AndLeavesTheLineSetUp) {
  SimulatedModem& modem = modemAt("ttyUSB1");
  EXPECT_EQ(run(), kFoundTtyUSB1);
  EXPECT_EQ(received("ttyUSB1"), kProbe);
  EXPECT_EQ(testsupport::notTheLineSetUp(modem.lineSettings()), "");

  // The simulator keeps the terminal open, so the exclusive mark is gone only
  // if cleared; one whose owner the program cannot know stays.
  const bool cleared = testsupport::markOwnerKnowable(modem.exclusiveMark().has_value());
  EXPECT_EQ(testsupport::openAsUnprivileged(modem.devicePath()), cleared ? "opened" : std::strerror(EBUSY));
}

// Stamps are local time, as TZ gives it: here a POSIX rule 5 h 45 min east
// of UTC, which needs no time-zone files.
TEST_F(Program, StampsAreInTheLocalTimeZone) {
  modemAt("ttyUSB1");
  EXPECT_EQ(run({.moreEnvironment = {"TZ=XYZ-5:45"}}), kFoundTtyUSB1);
  constexpr std::chrono::seconds kEastOfUtc = std::chrono::hours(5) + std::chrono::minutes(45);
  for (const std::string& line : last_.lines) {
    std::tm stamp{};
    ASSERT_NE(::strptime(line.c_str(), "%Y/%m/%d %H:%M:%S", &stamp), nullptr) << line;
    const auto offset = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::from_time_t(::timegm(&stamp)) - last_.startedAt);
    EXPECT_GE(offset, kEastOfUtc - 2s) << line;
    EXPECT_LE(offset, kEastOfUtc + last_.elapsed + 1s) << line;
  }
}

TEST_F(Program, GoesOnPastAnotherModelToTtyUSB2) {
  const SimulatedModem& other = modemAt("ttyUSB1", kOtherModel);
  const SimulatedModem& found = modemAt("ttyUSB2", {.echo = false});
  modemAt("ttyUSB3");
  const std::string otherAsFound = testsupport::describeSettings(other.lineSettings());
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2",
                          "Found modem on port: ttyUSB2", "END"}));
  EXPECT_EQ(received("ttyUSB1"), kProbe);
  EXPECT_EQ(received("ttyUSB2"), kProbe);
  EXPECT_EQ(received("ttyUSB3"), "");
  // The rejected port is as it was; only the found one keeps the line set up.
  EXPECT_EQ(testsupport::describeSettings(other.lineSettings()), otherAsFound);
  EXPECT_EQ(testsupport::notTheLineSetUp(found.lineSettings()), "");
}

TEST_F(Program, ReportsAPortThatDoesNotAnswerAt) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string error;
  };
  const Case cases[] = {
      {"ERROR", {.error = true}, "soft port search: modem does not ping"},
      {"reply in two writes", {.split = true}, "soft port search: modem does not ping"},
      {"hang-up",
       {.hangupOn = "AT"},
       "soft port search: ping error: make serial request: port read: Port has been closed"},
  };
  for (const Case& c : cases) {
    startOver();
    modemAt("ttyUSB1", c.behaviour);
    modemAt("ttyUSB2");
    EXPECT_EQ(run(),
              (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "MAIN finished with error: " + c.error, "END"}))
        << c.name;
    EXPECT_EQ(received("ttyUSB1"), "AT\r\n") << c.name;
    EXPECT_EQ(received("ttyUSB2"), "") << c.name;
  }
}

TEST_F(Program, SilentPortEndsTheRunWithinTheBound) {
  modemAt("ttyUSB1", {.silent = true});
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1",
                          "MAIN finished with error: soft port search: ping error: make serial request: port read: "
                          "no reply within 2s",
                          "END"}));
  EXPECT_GE(last_.elapsed, std::chrono::seconds(2));
  EXPECT_LT(last_.elapsed, std::chrono::seconds(10));
}

TEST_F(Program, FullSearchProbesListedTtysInReverseOrder) {
  otherModelsOnTheKnownPorts();
  modemAt("TTY1");
  modemAt("ttyA", kOtherModel);
  modemAt("tty");
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2",
                          "Checking port:  ttyUSB3", "Search for ports...", "Checking port:  ttyUSB3",
                          "Checking port:  ttyUSB2", "Checking port:  ttyUSB1", "Checking port:  ttyA",
                          "Checking port:  tty", "Found modem on port: tty", "END"}));
  EXPECT_EQ(received("ttyUSB1"), kProbe + kProbe);
  EXPECT_EQ(received("ttyA"), kProbe);
  EXPECT_EQ(received("tty"), kProbe);
  EXPECT_EQ(received("TTY1"), "");
}

// The known ports answer but are another model, so the listing decides.
TEST_F(Program, FullSearchEndsAsTheListingSays) {
  struct Case {
    const char* name;
    bool fileNamedTty;  // a listed name that is no terminal
    std::string searchPath;
    Lines after;  // the lines after "Search for ports..."
  };
  const Case cases[] = {
      {"nothing else listed",
       false,
       "/usr/bin:/bin",
       {"Checking port:  ttyUSB3", "Checking port:  ttyUSB2", "Checking port:  ttyUSB1",
        "MAIN finished with error: no port is detected", "END"}},
      {"a listed file that is no terminal",
       true,
       "/usr/bin:/bin",
       {"Checking port:  ttyZ",
        "MAIN finished with error: not soft port search: connect: open port: Invalid serial port: "
        "error getting term settings: inappropriate ioctl for device",
        "END"}},
      {"no ls on the search path",
       false,
       "/nonexistent",
       {"MAIN finished with error: not soft port search: execute ls command: ls: not found in the command search "
        "path",
        "END"}},
  };
  for (const Case& c : cases) {
    startOver();
    otherModelsOnTheKnownPorts();
    if (c.fileNamedTty) {
      regularFileAt("ttyZ");
    }
    Lines expected = {"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2",
                      "Checking port:  ttyUSB3", "Search for ports..."};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(run({.searchPath = c.searchPath}), expected) << c.name;
    const bool relisted = c.after.front() == "Checking port:  ttyUSB3";
    EXPECT_EQ(received("ttyUSB3"), relisted ? kProbe + kProbe : kProbe) << c.name;
  }
}

// An `ls` of the test's own, found first on the search path: a shell script
// that may use "$HERE", its directory.
class LsOnThePath {
 public:
  explicit LsOnThePath(const std::string& script) {
    std::ofstream(dir_.file("ls")) << "#!/bin/sh\nHERE=" << dir_.path() << "\n" << script;
    ::chmod(dir_.file("ls").c_str(), 0755);
  }
  [[nodiscard]] std::string searchPath() const { return dir_.path() + ":/usr/bin:/bin"; }
  [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  testsupport::TemporaryDirectory dir_{"modemfind-ls", 0777};
};

// What a launcher leaves behind must change nothing: every row runs the full
// search to the modem on ttyS9, so that `ls` and its output are part of it.
TEST_F(Program, HostileStartsChangeNothing) {
  // After the listing, so that the noise, read as a name, would be probed first.
  const LsOnThePath noisyLs("/bin/ls \"$@\"\nstatus=$?\necho ttyNoise >&2\nexit $status\n");
  struct Case {
    const char* name;
    RunOptions options;
    bool logSeen;
  };
  const Case cases[] = {
      {"standard error closed", {.closedDescriptors = {STDERR_FILENO}}, false},
      {"standard output closed", {.searchPath = noisyLs.searchPath(), .closedDescriptors = {STDOUT_FILENO}}, true},
      {"standard input closed", {.closedDescriptors = {STDIN_FILENO}}, true},
      {"SIGCHLD ignored", {.sigchldIgnored = true}, true},
      {"standard error a pipe without reader", {.standardErrorWithoutReader = true}, false},
      {"signals blocked", {.signalsBlocked = true}, true},
      {"QUOTING_STYLE=c and a locale", {.moreEnvironment = {"QUOTING_STYLE=c", "LC_ALL=C.UTF-8"}}, true},
  };
  const Lines fullSearch = {"VORN forever!!!",
                            "Checking port:  ttyUSB1",
                            "Checking port:  ttyUSB2",
                            "Checking port:  ttyUSB3",
                            "Search for ports...",
                            "Checking port:  ttyUSB3",
                            "Checking port:  ttyUSB2",
                            "Checking port:  ttyUSB1",
                            "Checking port:  ttyS9",
                            "Found modem on port: ttyS9",
                            "END"};
  for (const Case& c : cases) {
    startOver();
    otherModelsOnTheKnownPorts();
    modemAt("ttyS9");
    EXPECT_EQ(run(c.options), c.logSeen ? fullSearch : Lines{}) << c.name;
    EXPECT_EQ(last_.signal, 0) << c.name;
    for (const char* name : {"ttyUSB1", "ttyUSB2", "ttyUSB3"}) {
      EXPECT_EQ(received(name), kProbe + kProbe) << c.name << ", " << name;
    }
    EXPECT_EQ(received("ttyS9"), kProbe) << c.name;
  }
}

// Every signal whose default action ends the process, mid-probe: SIGABRT as
// an abort raises it, SIGALRM as a launcher's alarm that survived exec, the
// faults as a bug would. The process still ends by it.
TEST_F(Program, EveryTerminatingSignalDuringAWaitPutsThePortBack) {
  const int signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,       SIGFPE,
                         SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,      SIGXFSZ,
                         SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN,  SIGRTMIN + 1, SIGRTMAX};
  // No core files from the signals that dump one.
  rlimit coreLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &coreLimit), 0);
  const rlimit noCore{0, coreLimit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  for (const int sig : signals) {
    if (sig == SIGRTMAX && launchCommand().size() > 1) {
      continue;  // qemu-user keeps the host's last real-time signal for itself: the program never gets it
    }
    const std::string row = std::string(::strsignal(sig)) + " (" + std::to_string(sig) + ")";
    startOver();
    const LockDirectory locks;
    const SimulatedModem& silent = modemAt("ttyUSB1", {.silent = true});
    const std::string asFound = testsupport::describeSettings(silent.lineSettings());
    // Once the probe waits for the reply, however long the start took.
    Lines lines = runToItsEnd({.signalDuringRun = sig,
                               .signalAfter = 100ms,
                               .signalWhen = [&] { return received("ttyUSB1") == "AT\r\n"; },
                               .lockDirectory = locks.path()});
    // qemu-user says so when the program it ran dies by a signal that dumps core.
    if (launchCommand().size() > 1 && !lines.empty() &&
        lines.back().find("qemu: uncaught target signal") != std::string::npos) {
      lines.pop_back();
    }
    EXPECT_EQ(lines, (Lines{"VORN forever!!!", "Checking port:  ttyUSB1"})) << row;
    EXPECT_EQ(last_.signal, sig) << row << ": ended by the same signal";
    EXPECT_GE(last_.afterSignal, 0ms) << row << ": not sent";
    EXPECT_LT(last_.afterSignal, 1000ms) << row << ": from the signal to the end";
    EXPECT_EQ(received("ttyUSB1"), "AT\r\n") << row;
    EXPECT_EQ(testsupport::describeSettings(silent.lineSettings()), asFound) << row;
    EXPECT_NE(silent.exclusiveMark(), true) << row << ": the mark is cleared";
    EXPECT_FALSE(std::filesystem::exists(locks.lockOf("ttyUSB1"))) << row << ": the lock is gone";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &coreLimit), 0);
}

TEST_F(Program, TerminatingSignalDuringTheListingEndsItToo) {
  // A listing that hangs, with a child of its own; both write their pids.
  const LsOnThePath hangingLs("echo $$ >> \"$HERE/pids\"\nsleep 30 &\necho $! >> \"$HERE/pids\"\nwait\n");
  otherModelsOnTheKnownPorts();
  EXPECT_EQ(runToItsEnd({.searchPath = hangingLs.searchPath(), .signalDuringRun = SIGTERM, .signalAfter = 1000ms}),
            (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2", "Checking port:  ttyUSB3",
                   "Search for ports..."}));
  EXPECT_EQ(last_.signal, SIGTERM) << "ended by the same signal";
  std::ifstream pids(hangingLs.file("pids"));
  int started = 0;
  for (pid_t pid = 0; pids >> pid; ++started) {
    EXPECT_TRUE(testsupport::processEnded(pid)) << pid << " outlived the program";
  }
  EXPECT_EQ(started, 2) << "the listing did not start as planned";
}

// Without /dev/null a closed standard descriptor must still not be taken by a
// device: the log would go to the modem.
TEST_F(Program, WithoutDevNullNoDeviceTakesAStandardDescriptor) {
  modemAt("ttyUSB1");
  EXPECT_EQ(run({.closedDescriptors = {STDERR_FILENO}, .withoutDevNull = true}), Lines{});
  EXPECT_EQ(received("ttyUSB1"), kProbe);
}

// The passes of a case about other programs on the port: as the caller, and
// as an ordinary user where the caller is root.
struct Pass {
  const char* name;
  bool unprivileged;
};
std::vector<Pass> callerAndOrdinaryUser() {
  std::vector<Pass> passes = {{"as the caller", false}};
  if (testsupport::runningAsRoot() && whyNotUnprivileged().empty()) {
    passes.push_back({"as an ordinary user", true});
  }
  return passes;
}

// Runs started together, as several scripts or services may: the lock lets
// one at a time probe the port, and the others say it is busy.
TEST_F(Program, SeveralRunsAtOnceNeverShareThePort) {
  const std::string busy = "Serial port busy";
  const Lines& found = kFoundTtyUSB1;
  const Lines refused = {"VORN forever!!!", "Checking port:  ttyUSB1", "Found modem on port: ttyUSB1",
                         "MAIN finished with error: connect: open port: " + busy, "END"};
  const Lines busyAtOnce = {"VORN forever!!!", "Checking port:  ttyUSB1",
                            "MAIN finished with error: soft port search: connect: open port: " + busy, "END"};
  for (const Pass& c : callerAndOrdinaryUser()) {
    for (int round = 0; round < 6; ++round) {
      startOver();
      modemAt("ttyUSB1");
      int probed = 0;
      for (const Lines& lines : runAtOnce(16, {.unprivileged = c.unprivileged})) {
        EXPECT_TRUE(lines == found || lines == refused || lines == busyAtOnce)
            << c.name << ", round " << round << ": " << testing::PrintToString(lines);
        probed += lines.size() > 2 && lines[2] == found[2] ? 1 : 0;
      }
      std::string probes;
      for (int i = 0; i < probed; ++i) {
        probes += kProbe;
      }
      EXPECT_GE(probed, 1) << c.name << ", round " << round;
      EXPECT_EQ(received("ttyUSB1"), probes) << c.name << ", round " << round;
    }
  }
}

// Another program has ttyUSB1 open while this one runs as root.
TEST_F(Program, AnotherProcessOnThePortKeepsWhatIsItsOwn) {
  enum class Other { holdsTheMark, readsToo, suspendsOutput };
  struct Case {
    const char* name;
    Other other;
    std::vector<Lines> verdicts;  // one of these
    std::chrono::milliseconds within;
  };
  const Lines& found = kFoundTtyUSB1;
  const Lines start = {"VORN forever!!!", "Checking port:  ttyUSB1"};
  const auto endingWith = [&](const std::string& failure) {
    Lines lines = start;
    lines.push_back("MAIN finished with error: soft port search: " + failure);
    lines.emplace_back("END");
    return lines;
  };
  const std::string noReply = "ping error: make serial request: port read: no reply within 2s";
  // Where the mark cannot be read (qemu-user), root cannot tell it is there.
  // The bounds sit below one more 2 s wait than each case may take (where
  // the reader takes the reply, the run waits once; most runs are first to
  // it and find the modem), and leave the start and the close their time on
  // a loaded machine under a sanitizer.
  const Case cases[] = {
      {"holds the mark", Other::holdsTheMark, {endingWith("connect: open port: Serial port busy"), found}, 1900ms},
      // Whoever reads first takes a reply; the run must still end within the bound.
      {"reads too",
       Other::readsToo,
       {endingWith(noReply), endingWith("make serial request: port read: no reply within 2s"),
        endingWith("modem does not ping"), found},
       3900ms},
      {"suspends output",
       Other::suspendsOutput,
       {endingWith("ping error: make serial request: serial port write: not accepted within 2s")},
       3900ms},
  };
  for (const Case& c : cases) {
    startOver();
    SimulatedModem& modem = modemAt("ttyUSB1");
    const int other = ::open(modem.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    termios own = modem.lineSettings();
    own.c_lflag &= ~tcflag_t{ICANON};  // settings of its own, unlike anything this program sets
    cfsetspeed(&own, B57600);
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &own), 0);
    const std::string ownSettings = testsupport::describeSettings(modem.lineSettings());
    std::jthread reader;  // stopped and joined on every way out
    const bool markReadable = modem.exclusiveMark().has_value();
    if (c.other == Other::holdsTheMark) {
      ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    } else if (c.other == Other::readsToo) {
      reader = std::jthread([other](const std::stop_token& done) {
        char chunk[256];
        while (!done.stop_requested()) {
          pollfd watched{other, POLLIN, 0};
          if (::poll(&watched, 1, 20) > 0 && ::read(other, chunk, sizeof chunk) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // EAGAIN: the program was first
          }
        }
      });
    } else {
      ASSERT_EQ(::tcflow(other, TCOOFF), 0);
    }

    const Lines lines = run();
    EXPECT_NE(std::find(c.verdicts.begin(), c.verdicts.end(), lines), c.verdicts.end())
        << c.name << ": " << testing::PrintToString(lines);
    if (c.other == Other::holdsTheMark) {
      EXPECT_EQ(lines == found, !markReadable) << c.name;
    }
    EXPECT_LT(last_.elapsed, c.within) << c.name;
    if (lines != found) {
      EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), ownSettings) << c.name;
    }
    if (c.other == Other::holdsTheMark) {
      EXPECT_EQ(testsupport::openAsUnprivileged(modem.devicePath()), std::strerror(EBUSY))
          << c.name << ": the holder's mark is gone";
      EXPECT_EQ(received("ttyUSB1"), markReadable ? "" : kProbe) << c.name;
    } else if (c.other == Other::suspendsOutput) {
      ASSERT_EQ(::tcflow(other, TCOON), 0);
      EXPECT_EQ(received("ttyUSB1"), "") << c.name;
    }
    reader = {};
    ::close(other);
  }
}

// The kernel refuses a second open of a marked port to anyone but real root:
// run as root, the program drops to an unprivileged user; run as anyone else,
// it is one already.
TEST_F(Program, BusyTtyUSB1EndsTheRun) {
  if (testsupport::runningAsRoot()) {
    if (const std::string why = whyNotUnprivileged(); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  SimulatedModem& modem = modemAt("ttyUSB1");
  const int holder = ::open(modem.devicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  EXPECT_EQ(run({.unprivileged = testsupport::runningAsRoot()}), kBusyTtyUSB1);
  EXPECT_EQ(received("ttyUSB1"), "");
  ::close(holder);
}

// Dialers and terminal programs (minicom, cu, socat -L) hold a port through
// a UUCP lock file alone. A live holder's makes the port busy, and so does an
// empty one (a dialer's, before it writes its id); a stale one is replaced
// by the program's own where this user may remove it, and gone after the
// run; whatever else is planted under its name changes nothing and stays.
TEST_F(Program, ALiveUucpLockFileMakesThePortBusy) {
  const testsupport::LiveProcess holder;
  const pid_t gone = testsupport::endedProcessId();
  using testsupport::binaryLock;
  using testsupport::paddedLock;
  enum class Plant { file, unreadableFile, fifo, linkToALiveLock };
  struct Case {
    const char* name;
    Plant plant;
    std::string content;
    bool busy;
    bool staleLock = false;  // replaced, where this user may remove it
  };
  const Case cases[] = {
      {"ten columns and a newline", Plant::file, paddedLock(holder.pid()), true},
      {"bare digits", Plant::file, std::to_string(holder.pid()), true},
      {"a 4-byte integer", Plant::file, binaryLock(holder.pid()), true},
      {"a name after the id", Plant::file, paddedLock(holder.pid()).substr(0, 10) + " kermit root\n", true},
      {"a newline and NULs after the id", Plant::file, paddedLock(holder.pid()) + std::string(8, '\0'), true},
      {"unreadable by the program", Plant::unreadableFile, paddedLock(holder.pid()), true},
      {"empty, as minicom's before it writes its id", Plant::file, "", true},
      {"a process that is gone", Plant::file, paddedLock(gone), false, true},
      {"no process id", Plant::file, "minicom\n", false, true},
      {"a FIFO, which a blocking open would wait on", Plant::fifo, "", false},
      {"a link to a live holder's lock", Plant::linkToALiveLock, paddedLock(holder.pid()), false},
  };
  const Lines& found = kFoundTtyUSB1;
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    for (const Case& c : cases) {
      // Root reads any file; an ordinary user run by root does not read root's 0600.
      if (c.plant == Plant::unreadableFile && (!unprivileged || !testsupport::runningAsRoot())) {
        continue;
      }
      const std::string row = std::string(c.name) + ", " + pass;
      startOver();
      const LockDirectory locks;
      const std::string lock = locks.lockOf("ttyUSB1");
      if (c.plant == Plant::fifo) {
        ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
      } else if (c.plant == Plant::linkToALiveLock) {
        std::ofstream(locks.lockOf("ttyUSB9")) << c.content;
        ASSERT_EQ(::symlink("LCK..ttyUSB9", lock.c_str()), 0);
      } else {
        std::ofstream(lock, std::ios::binary) << c.content;
        ASSERT_EQ(::chmod(lock.c_str(), c.plant == Plant::unreadableFile ? 0600 : 0644), 0);
      }
      const SimulatedModem& modem = modemAt("ttyUSB1");
      const std::string asFound = testsupport::describeSettings(modem.lineSettings());

      EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = locks.path()}), c.busy ? kBusyTtyUSB1 : found)
          << row;
      EXPECT_LT(last_.elapsed, 2s) << row;
      if (c.busy) {
        EXPECT_EQ(received("ttyUSB1"), "") << row;
        EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << row;
        EXPECT_NE(modem.exclusiveMark(), true) << row;
      } else {
        EXPECT_EQ(received("ttyUSB1"), kProbe) << row;
        // Root's file in the sticky lock directory is not an ordinary user's to remove.
        const bool replaced = c.staleLock && !unprivileged;
        EXPECT_EQ(std::filesystem::symlink_status(lock).type() == std::filesystem::file_type::not_found, replaced)
            << row << (replaced ? ": the stale lock stayed" : ": the file was removed");
      }
    }
  }
}

// Where /var/lock is a directory of its own (not Debian's link to
// /run/lock), or only one of them exists, a live lock in either makes the
// port busy: both are looked at, each on its own.
TEST_F(Program, ALiveLockInEitherLockDirectoryMakesThePortBusy) {
  const testsupport::LiveProcess holder;
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    for (const bool inVarLock : {false, true}) {
      const std::string row = std::string(inVarLock ? "in /var/lock, " : "in /run/lock, ") + pass;
      startOver();
      const LockDirectory runLock;
      const LockDirectory varLock;
      // By the device's number (lockdev's form): the program's own lock under
      // the name, which it makes in /var/lock, would meet one there by that name.
      const SimulatedModem& modem = modemAt("ttyUSB1");
      struct stat node = {};
      ASSERT_EQ(::stat(modem.devicePath().c_str(), &node), 0);
      char name[32];
      std::snprintf(name, sizeof name, "LCK.%03u.%03u", ::major(node.st_rdev), ::minor(node.st_rdev));
      std::ofstream((inVarLock ? varLock : runLock).path() + "/" + name) << testsupport::paddedLock(holder.pid());
      EXPECT_EQ(
          run({.unprivileged = unprivileged, .lockDirectory = runLock.path(), .varLockDirectory = varLock.path()}),
          kBusyTtyUSB1)
          << row;
      EXPECT_EQ(received("ttyUSB1"), "") << row;
    }
  }
}

// A dialer started while the program probes a silent port (2 s a request)
// is refused by its own check of the lock the program holds, rather than
// having its session undone when the probe puts the port back.
TEST_F(Program, ADialerStartedWhileThePortIsProbedIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::string> refusals;  // one of these, on its standard error or output
  };
  const Case cases[] = {
      {"cu", {"/usr/bin/cu", "-l", "/dev/ttyUSB1", "-s", "9600"}, {"cu: /dev/ttyUSB1: Line in use"}},
      // minicom 2.8 (Debian 12), and 2.9 (Debian 13) where the lock is another user's
      {"minicom",
       {"/usr/bin/minicom", "-D", "/dev/ttyUSB1", "-b", "9600"},
       {"Device /dev/ttyUSB1 is locked.", "owned by someone else"}},
  };
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    for (const Case& c : cases) {
      if (::access(c.command[0].c_str(), X_OK) != 0) {
        ADD_FAILURE() << c.name << ": needs " << c.command[0] << " (scripts/install-deps.sh installs it)";
        continue;
      }
      const std::string row = std::string(c.name) + ", " + pass;
      startOver();
      const LockDirectory locks;
      const SimulatedModem& modem = modemAt("ttyUSB1", {.silent = true});
      const std::string asFound = testsupport::describeSettings(modem.lineSettings());
      Outcome dialer;
      std::string lock;
      const Lines lines = runWhile({.unprivileged = unprivileged, .lockDirectory = locks.path()}, [&] {
        if (!probing("ttyUSB1")) {
          return;
        }
        std::ifstream(locks.lockOf("ttyUSB1")) >> lock;
        dialer =
            runCommandInPrivateDev(dev_, c.command, {.moreEnvironment = {"TERM=vt100"}, .lockDirectory = locks.path()});
      });
      EXPECT_EQ(lines, kSilentTtyUSB1) << row;
      EXPECT_FALSE(lock.empty()) << row << ": no lock of the program's while it probed";
      EXPECT_NE(dialer.exitStatus, 0) << row << ": the dialer took the port";
      std::string said = dialer.standardOutput;
      for (const std::string& line : dialer.lines) {
        said += line + "\n";
      }
      EXPECT_TRUE(std::any_of(c.refusals.begin(), c.refusals.end(),
                              [&](const std::string& refusal) { return said.find(refusal) != std::string::npos; }))
          << row << ": " << said;
      EXPECT_EQ(received("ttyUSB1"), "AT\r\n") << row;
      EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << row;
      EXPECT_FALSE(std::filesystem::exists(locks.lockOf("ttyUSB1"))) << row << ": the program's lock stayed";
    }
  }
}

// The program's lock, as the dialers write theirs; and the last look before
// the put-back: a program that passed the mark (root does) and set the line
// up its own way keeps its settings, and the mark it works under.
TEST_F(Program, AProgramThatTookThePortDuringAProbeKeepsItsSettings) {
  if (!testsupport::runningAsRoot()) {
    GTEST_SKIP() << "needs root, which passes the mark";
  }
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemAt("ttyUSB1", {.silent = true});
    int other = -1;
    std::string lock;
    mode_t lockMode = 0;
    std::string itsOwn;
    const Lines lines = runWhile({.unprivileged = unprivileged, .lockDirectory = locks.path()}, [&] {
      if (!probing("ttyUSB1")) {
        return;
      }
      std::ifstream file(locks.lockOf("ttyUSB1"), std::ios::binary);
      lock.assign(std::istreambuf_iterator<char>(file), {});
      struct stat made = {};
      lockMode = ::stat(locks.lockOf("ttyUSB1").c_str(), &made) == 0 ? made.st_mode & 07777 : 0;
      other = ::open(modem.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      termios own = modem.lineSettings();
      own.c_iflag |= ICRNL | IXON;
      own.c_lflag |= ICANON | ISIG;
      own.c_cflag |= CRTSCTS;
      ::cfsetspeed(&own, B9600);
      EXPECT_EQ(::tcsetattr(other, TCSANOW, &own), 0);
      itsOwn = testsupport::describeSettings(modem.lineSettings());
    });
    EXPECT_EQ(lines, kSilentTtyUSB1) << pass;
    ASSERT_GE(other, 0) << pass;
    EXPECT_EQ(lock.size(), 11U) << pass << ": " << lock;
    EXPECT_TRUE(lock.size() == 11 && lock.back() == '\n' && std::stoi(lock) > 0) << pass << ": " << lock;
    EXPECT_EQ(lockMode, 0644U) << pass;
    EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), itsOwn) << pass;
    if (modem.exclusiveMark().has_value()) {
      EXPECT_EQ(modem.exclusiveMark(), true) << pass << ": the mark it works under was cleared";
    }
    ::close(other);
  }
}

// A port opened by a name other than the kernel's (a link, a second node:
// here /dev/ttyUSB1 is /dev/null, "null" to the kernel) is locked under
// both, as a dialer given either name looks for it.
TEST_F(Program, ThePortIsLockedUnderItsKernelNameToo) {
  const testsupport::LiveProcess dialer;
  const std::string invalid =
      "MAIN finished with error: soft port search: connect: open port: Invalid serial port: error getting term "
      "settings: inappropriate ioctl for device";
  for (const bool held : {false, true}) {
    startOver();
    const LockDirectory locks;
    if (held) {
      std::ofstream(locks.lockOf("null")) << testsupport::paddedLock(dialer.pid());
    }
    dev_.push_back({"ttyUSB1", "/dev/null"});
    // No /dev/null of its own, so that only the kernel's name tells "null".
    const Lines failed = {"VORN forever!!!", "Checking port:  ttyUSB1", invalid, "END"};
    EXPECT_EQ(run({.withoutDevNull = true, .lockDirectory = locks.path()}), held ? kBusyTtyUSB1 : failed);
    EXPECT_EQ(std::filesystem::exists(locks.lockOf("null")), held) << (held ? "the dialer's lock went" : "ours stayed");
    EXPECT_FALSE(std::filesystem::exists(locks.lockOf("ttyUSB1"))) << held;
  }
}

// SIGKILL cannot be caught: the lock stays, naming a dead process, so it is
// stale, and cu and the next run take the port. cu run by root gives up
// root for the uucp user: root's run makes its lock that user's, as cu's
// own are, so that cu may replace it in the sticky lock directory.
TEST_F(Program, ALockLeftBySigkillIsStale) {
  if (::access("/usr/bin/cu", X_OK) != 0) {
    GTEST_FAIL() << "needs /usr/bin/cu (scripts/install-deps.sh installs it)";
  }
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory locks;
    const std::string lock = locks.lockOf("ttyUSB1");
    modemAt("ttyUSB1", {.silent = true});
    runToItsEnd({.unprivileged = unprivileged,
                 .signalDuringRun = SIGKILL,
                 .signalAfter = 100ms,
                 .signalWhen = [&] { return received("ttyUSB1") == "AT\r\n"; },
                 .lockDirectory = locks.path()});
    EXPECT_EQ(last_.signal, SIGKILL) << pass;
    std::ifstream file(lock, std::ios::binary);
    const std::string left(std::istreambuf_iterator<char>(file), {});
    struct stat owner = {};
    ASSERT_EQ(::stat(lock.c_str(), &owner), 0) << pass << ": no lock was left";
    ASSERT_FALSE(left.empty()) << pass;

    startOver();
    modemAt("ttyUSB1");
    {
      const Holder cu(dev_, {"/usr/bin/cu", "-l", "/dev/ttyUSB1", "-s", "9600"},
                      {.unprivileged = unprivileged, .lockDirectory = locks.path()});
      bool took = false;
      for (int tries = 0; tries < 100 && !took; ++tries) {
        std::this_thread::sleep_for(50ms);
        std::ifstream now(lock, std::ios::binary);
        took = std::string(std::istreambuf_iterator<char>(now), {}) == testsupport::paddedLock(cu.pid());
      }
      EXPECT_TRUE(took) << pass << ": cu did not take the port";
    }
    // The same stale lock again, its owner's, for the next run.
    std::filesystem::remove(lock);
    std::ofstream(lock, std::ios::binary) << left;
    ASSERT_EQ(::chown(lock.c_str(), owner.st_uid, owner.st_gid), 0);
    startOver();
    modemAt("ttyUSB1");
    EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = locks.path()}), kFoundTtyUSB1) << pass;
    EXPECT_FALSE(std::filesystem::exists(lock)) << pass << ": the stale lock was not replaced";
  }
}

// The names a user knows the modem's port by, as udev makes them, and a
// link of one's own: a dialer given one of them locks that name.
const std::string kById = "serial/by-id/usb-SimTech__Incorporated_SimTech__Incorporated_0123456789ABCDEF-if01-port0";
const std::string kByPath = "serial/by-path/platform-3f980000.usb-usb-0:1.3:1.1-port0";

class NamedPorts : public Program {
 protected:
  // ttyUSB1 with its by-id and by-path links, /dev/modem and /dev/wwan/at;
  // ttyUSB2 with a by-id link and /dev/wwan/gps of its own.
  SimulatedModem& modemWithItsNames() {
    SimulatedModem& modem = modemAt("ttyUSB1");
    modemAt("ttyUSB2");
    dev_.push_back({kById, "", "../../ttyUSB1"});
    dev_.push_back({kByPath, "", "../../ttyUSB1"});
    dev_.push_back({"modem", "", "ttyUSB1"});
    dev_.push_back({"serial/by-id/usb-SimTech-if02-port0", "", "../../ttyUSB2"});
    dev_.push_back({"wwan/at", "", "../ttyUSB1"});
    dev_.push_back({"wwan/gps", "", "../ttyUSB2"});
    return modem;
  }
};

// cu locks the name it was given (its basename), minicom and pppd the path
// below /dev with '/' as '_': a live lock under any name of the port makes
// it busy, wherever in /dev that name is. A live lock of another device, or
// of a name nowhere in /dev (left by a renumbering), does not.
TEST_F(NamedPorts, ALockUnderAnyNameOfThePortMakesItBusy) {
  const testsupport::LiveProcess holder;
  struct Case {
    std::string lockName;
    bool busy;
  };
  const Case cases[] = {
      {kById.substr(kById.rfind('/') + 1), true},
      {"serial_by-id_" + kById.substr(kById.rfind('/') + 1), true},
      {kByPath.substr(kByPath.rfind('/') + 1), true},
      {"serial_by-path_" + kByPath.substr(kByPath.rfind('/') + 1), true},
      {"modem", true},
      {"usb-SimTech-if02-port0", false},  // ttyUSB2's
      {"serial_by-id_usb-SimTech-if02-port0", false},
      {"at", true},  // cu given /dev/wwan/at
      {"wwan_at", true},
      {"_ttyUSB1", true},  // minicom given /dev//ttyUSB1
      {"gps", false},      // ttyUSB2's, found by the walk
      {"wwan_gps", false},
      {"ttyUSB7", false},  // nowhere in /dev
  };
  const Lines& found = kFoundTtyUSB1;
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    for (const Case& c : cases) {
      const std::string row = c.lockName + ", " + pass;
      startOver();
      const LockDirectory locks;
      std::ofstream(locks.lockOf(c.lockName)) << testsupport::paddedLock(holder.pid());
      const SimulatedModem& modem = modemWithItsNames();
      const std::string asFound = testsupport::describeSettings(modem.lineSettings());
      // An open of a real serial port raises DTR and RTS: a port a dialer
      // holds by name is not even opened.
      const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(::inotify_add_watch(opens, modem.devicePath().c_str(), IN_OPEN), 0);
      EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = locks.path()}), c.busy ? kBusyTtyUSB1 : found)
          << row;
      inotify_event event{};
      const bool opened = ::read(opens, &event, sizeof event) > 0;
      ::close(opens);
      EXPECT_EQ(opened, !c.busy) << row << (c.busy ? ": opened" : ": never opened");
      EXPECT_EQ(received("ttyUSB1"), c.busy ? "" : kProbe) << row;
      if (c.busy) {
        EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << row;
      }
    }
  }
}

// lockdev's form, LCK.MMM.mmm, names the device by its number alone.
TEST_F(NamedPorts, ALockByTheDeviceNumberMakesItBusy) {
  const testsupport::LiveProcess holder;
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemWithItsNames();
    struct stat node = {};
    ASSERT_EQ(::stat(modem.devicePath().c_str(), &node), 0);
    char name[32];
    std::snprintf(name, sizeof name, "LCK.%03u.%03u", ::major(node.st_rdev), ::minor(node.st_rdev));
    std::ofstream(locks.path() + "/" + name) << testsupport::paddedLock(holder.pid());
    EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = locks.path()}), kBusyTtyUSB1) << pass;
    EXPECT_EQ(received("ttyUSB1"), "") << pass;
  }
}

// The full search reaches the modem's port by a name the dialer did not
// lock: a tty-named link (udev's ttyWWAN02, ttyUSB_SIM7600_DATA) or a
// second node of the device, listed after the port and so probed first.
TEST_F(NamedPorts, ADialersLockIsSeenUnderEveryNameTheSearchReaches) {
  const testsupport::LiveProcess dialer;
  const Lines busy = {"VORN forever!!!",
                      "Checking port:  ttyUSB1",
                      "Checking port:  ttyUSB2",
                      "Checking port:  ttyUSB3",
                      "Search for ports...",
                      "Checking port:  ttyUSB_AT",
                      "MAIN finished with error: not soft port search: connect: open port: Serial port busy",
                      "END"};
  for (const bool secondNode : {false, true}) {
    for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
      const std::string row = std::string(secondNode ? "a second node, " : "a tty-named link, ") + pass;
      startOver();
      const LockDirectory locks;
      std::ofstream(locks.lockOf("ttyUSB4")) << testsupport::paddedLock(dialer.pid());
      otherModelsOnTheKnownPorts();
      const SimulatedModem& modem = modemAt("ttyUSB4");
      dev_.push_back(secondNode ? DevEntry{"ttyUSB_AT", modem.devicePath()} : DevEntry{"ttyUSB_AT", "", "ttyUSB4"});
      const std::string asTheDialerSetIt = testsupport::describeSettings(modem.lineSettings());
      EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = locks.path()}), busy) << row;
      EXPECT_EQ(received("ttyUSB4"), "") << row;
      EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asTheDialerSetIt) << row;
      EXPECT_TRUE(std::filesystem::exists(locks.lockOf("ttyUSB4"))) << row;
    }
  }
}

// The program under strace, which holds back or fails a call of its: what
// changes between the look before the open and the open itself is seen once
// the port is held, and a call that fails for an odd reason is not taken
// for a free port.
class TracedProgram : public NamedPorts {
 protected:
  void SetUp() override {
    NamedPorts::SetUp();
    if (!IsSkipped() && ::access(kStrace, X_OK) != 0) {
      GTEST_FAIL() << "needs " << kStrace << " (scripts/install-deps.sh installs it)";
    }
  }
  // `options`, the program started through strace with `tracing` (which calls, and what is done to them).
  static RunOptions traced(RunOptions options, const std::vector<std::string>& tracing) {
    options.moreEnvironment.emplace_back("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer refuses to run traced
    options.launchedThrough = {kStrace, "-f", "--quiet=all", "-o", "/dev/null"};
    options.launchedThrough.insert(options.launchedThrough.end(), tracing.begin(), tracing.end());
    return options;
  }
  // Runs the program with `call` on `path` (any path, if empty) held back
  // for a second; `meanwhile` runs once `watched` has been opened.
  Lines runWhileHolding(const std::string& call, const std::string& path, const std::string& watched,
                        const RunOptions& options, const std::function<void()>& meanwhile) {
    const int opens = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(opens, watched.c_str(), IN_OPEN), 0);
    std::thread changer([&] {
      pollfd ready{opens, POLLIN, 0};
      if (::poll(&ready, 1, 10000) == 1) {
        meanwhile();
      }
    });
    std::vector<std::string> tracing = {"-e", "trace=" + call, "-e",
                                        "inject=" + call + (path.empty() ? ":delay_exit=1s" : ":delay_enter=1s")};
    if (!path.empty()) {
      tracing.insert(tracing.begin(), {"-P", path});
    }
    Lines lines = run(traced(options, tracing));
    changer.join();
    ::close(opens);
    return lines;
  }
  static constexpr const char* kStrace = "/usr/bin/strace";
};

// A flock that fails for another reason than another's lock (ENOLCK, as on
// some file systems) cannot tell whether the port is free.
TEST_F(TracedProgram, AFlockThatCannotTellIsBusy) {
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const SimulatedModem& modem = modemWithItsNames();
    const std::string asFound = testsupport::describeSettings(modem.lineSettings());
    EXPECT_EQ(run(traced({.unprivileged = unprivileged}, {"-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"})),
              kBusyTtyUSB1)
        << pass;
    EXPECT_EQ(received("ttyUSB1"), "") << pass;
    EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << pass;
  }
}

// A dialer that locks the port after the look before the open, and before
// the program has locked and marked it.
TEST_F(TracedProgram, ALockTakenMeanwhileIsSeenOnceThePortIsHeld) {
  const testsupport::LiveProcess dialer;
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemWithItsNames();
    const std::string asFound = testsupport::describeSettings(modem.lineSettings());
    const Lines lines =
        runWhileHolding("flock", "", modem.devicePath(), {.unprivileged = unprivileged, .lockDirectory = locks.path()},
                        [&] { std::ofstream(locks.lockOf("ttyUSB1")) << testsupport::paddedLock(dialer.pid()); });
    EXPECT_EQ(lines, kBusyTtyUSB1) << pass;
    EXPECT_EQ(received("ttyUSB1"), "") << pass;
    EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << pass;
    EXPECT_NE(modem.exclusiveMark(), true) << pass << ": our mark is cleared";
  }
}

// The path leads to another device by the time it is opened (a USB
// re-enumeration): the lock files looked at were another device's. The
// change is made as the program lists the lock directory, before the open.
TEST_F(TracedProgram, APortThatIsAnotherDeviceOnceOpenedIsBusy) {
  const testsupport::TemporaryDirectory outside{"modemfind-moved", 0755};
  const std::string current = outside.file("current");
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory locks;
    modemAt("before");
    const SimulatedModem& after = modemAt("after");
    const std::string asFound = testsupport::describeSettings(after.lineSettings());
    std::filesystem::remove(current);
    ASSERT_EQ(::symlink("/dev/before", current.c_str()), 0);
    dev_.push_back({"ttyUSB1", "", current});
    const Lines lines = runWhileHolding("openat", "/dev/ttyUSB1", locks.path(),
                                        {.unprivileged = unprivileged, .lockDirectory = locks.path()}, [&] {
                                          const std::string next = outside.file("next");
                                          EXPECT_EQ(::symlink("/dev/after", next.c_str()), 0);
                                          EXPECT_EQ(::rename(next.c_str(), current.c_str()), 0);
                                        });
    EXPECT_EQ(lines, kBusyTtyUSB1) << pass;
    EXPECT_EQ(received("before"), "") << pass;
    EXPECT_EQ(received("after"), "") << pass;
    EXPECT_EQ(testsupport::describeSettings(after.lineSettings()), asFound) << pass;
  }
}

// A listing of the lock directory that fails part-way (EIO after the first
// entries) cannot tell which locks are there: the port is held.
TEST_F(TracedProgram, ALockDirectoryListingThatFailsPartWayIsHeld) {
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemWithItsNames();
    const std::string asFound = testsupport::describeSettings(modem.lineSettings());
    EXPECT_EQ(run(traced({.unprivileged = unprivileged, .lockDirectory = locks.path()},
                         {"-P", "/run/lock", "-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO:when=2"})),
              kBusyTtyUSB1)
        << pass;
    EXPECT_EQ(received("ttyUSB1"), "") << pass;
    EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << pass;
  }
}

// The name the port is opened by is a name of it even where it is a link
// that leads out of /dev, which the look-ups do not follow: a dialer given
// /dev/ttyUSB1 locks LCK..ttyUSB1. In /run/lock, where /var/lock, where the
// program makes its own, is another directory.
TEST_F(NamedPorts, ALockUnderTheNameOpenedIsHeldWhereThatNameLeadsOutOfDev) {
  const testsupport::TemporaryDirectory outside{"modemfind-outside", 0755};
  const testsupport::LiveProcess dialer;
  for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
    startOver();
    const LockDirectory runLock;
    const LockDirectory varLock;
    std::ofstream(runLock.lockOf("ttyUSB1")) << testsupport::paddedLock(dialer.pid());
    modemAt("modem0");
    std::filesystem::remove(outside.file("current"));
    ASSERT_EQ(::symlink("/dev/modem0", outside.file("current").c_str()), 0);
    dev_.push_back({"ttyUSB1", "", outside.file("current")});
    EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = runLock.path(), .varLockDirectory = varLock.path()}),
              kBusyTtyUSB1)
        << pass;
    EXPECT_EQ(received("modem0"), "") << pass;
  }
}

// The program's lock is made whole under a name of its own, then linked
// into place, with signals held back meanwhile: SIGKILL as it is made
// leaves no lock, let alone an empty one (which every dialer reads as held),
// and SIGTERM as it goes into place leaves nothing behind once handled.
TEST_F(TracedProgram, ASignalWhileTheLockIsMadeLeavesNoLock) {
  struct Case {
    const char* name;
    std::string call;
    int sig;
  };
  const Case cases[] = {
      {"SIGKILL as it is written", "fchmod", SIGKILL},
      {"SIGTERM as it goes into place", "link,linkat", SIGTERM},  // link() is linkat on some architectures
  };
  for (const Case& c : cases) {
    startOver();
    const LockDirectory locks;
    modemAt("ttyUSB1");
    runToItsEnd(traced({.lockDirectory = locks.path()},
                       {"-e", "trace=" + c.call, "-e",
                        "inject=" + c.call + ":signal=" + (c.sig == SIGKILL ? "SIGKILL" : "SIGTERM") + ":when=1"}));
    EXPECT_EQ(last_.signal, c.sig) << c.name;
    EXPECT_FALSE(std::filesystem::exists(locks.lockOf("ttyUSB1"))) << c.name << ": a lock was left";
    if (c.sig != SIGKILL) {
      EXPECT_TRUE(std::filesystem::is_empty(locks.path())) << c.name << ": something was left";
    }
    startOver();
    modemAt("ttyUSB1");
    EXPECT_EQ(run({.lockDirectory = locks.path()}), kFoundTtyUSB1) << c.name << ": the next run";
  }
}

// A terminating signal that lands in the close, as the settings go back
// (the call fails with EINTR as SIGTERM arrives): the handler still finds
// the port, puts it back and clears the mark, and the process ends by it.
TEST_F(TracedProgram, ATerminatingSignalDuringTheCloseStillPutsThePortBack) {
  const testsupport::TemporaryDirectory traces{"modemfind-trace", 0755};
  const std::vector<std::string> onThePort = {"-P", "/dev/ttyUSB1", "-e", "trace=ioctl"};
  // Which of the port's ioctl calls is the put-back's TCSETS (the second):
  // the C library makes calls of its own around tcsetattr.
  const auto putBack = [&] {
    RunOptions counting = traced({}, onThePort);
    counting.launchedThrough[4] = traces.file("ioctl");
    startOver();
    modemAt("ttyUSB1", kOtherModel);
    run(counting);
    std::ifstream trace(traces.file("ioctl"));
    int call = 0;
    int settings = 0;
    for (std::string line; std::getline(trace, line) && settings < 2;) {
      ++call;
      settings += line.find("TCSETS") != std::string::npos ? 1 : 0;
    }
    return settings == 2 ? call : 0;
  }();
  ASSERT_GT(putBack, 0) << "no put-back seen";
  struct Case {
    const char* name;
    std::string injected;
  };
  const Case cases[] = {
      {"the put-back fails with EINTR as SIGTERM arrives", "error=EINTR:signal=SIGTERM"},
      {"SIGTERM arrives as the put-back is done", "signal=SIGTERM"},
  };
  for (const Case& c : cases) {
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemAt("ttyUSB1", kOtherModel);
    const std::string asFound = testsupport::describeSettings(modem.lineSettings());
    std::vector<std::string> tracing = onThePort;
    tracing.insert(tracing.end(), {"-e", "inject=ioctl:" + c.injected + ":when=" + std::to_string(putBack)});
    const Lines lines = runToItsEnd(traced({.lockDirectory = locks.path()}, tracing));
    EXPECT_EQ(lines, (Lines{"VORN forever!!!", "Checking port:  ttyUSB1"})) << c.name;
    EXPECT_EQ(last_.signal, SIGTERM) << c.name << ": ended by the same signal";
    EXPECT_EQ(received("ttyUSB1"), kProbe) << c.name;
    EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << c.name;
    EXPECT_NE(modem.exclusiveMark(), true) << c.name << ": the mark is cleared";
    EXPECT_FALSE(std::filesystem::exists(locks.lockOf("ttyUSB1"))) << c.name << ": the lock is gone";
  }
}

// Whether `pid` was started, at any remove, by this process.
bool startedHere(pid_t pid) {
  const pid_t self = ::getpid();
  while (pid > 1 && pid != self) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    pid_t parent = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) {
        parent = std::stoi(line.substr(5));
      }
    }
    pid = parent;
  }
  return pid == self;
}

// A process this one started that runs `program` and is stopped by its
// tracer now, or 0: other tests' programs run meanwhile.
pid_t stoppedByItsTracer(const std::string& program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const auto named = stat.rfind(") ");
    std::string arguments;
    std::getline(std::ifstream(entry.path() / "cmdline"), arguments, '\x01');
    if (named != std::string::npos && stat.compare(named + 2, 1, "t") == 0 &&
        arguments.find(program + '\0') != std::string::npos && startedHere(std::stoi(pid))) {
      return std::stoi(pid);
    }
  }
  return 0;
}

// In a trace of ioctl and close calls: which ioctl call is the first look
// at the output queue, and which close call follows it; zeros where none.
std::pair<int, int> outputQueueLookAndClose(const std::string& path) {
  std::ifstream trace(path);
  int ioctls = 0;
  int closes = 0;
  int look = 0;
  for (std::string line; std::getline(trace, line);) {
    ioctls += line.find("ioctl(") != std::string::npos ? 1 : 0;
    const bool closing = line.find("close(") != std::string::npos;
    closes += closing ? 1 : 0;
    if (look == 0 && line.find("TIOCOUTQ") != std::string::npos) {
      look = ioctls;
    } else if (look != 0 && closing) {
      return {look, closes};
    }
  }
  return {0, 0};
}

// In a trace: the first SIGALRM's line, the line before it, and whether an
// ioctl call comes after it.
struct FirstAlarm {
  std::string before;
  std::string alarm;
  bool ioctlAfter = false;
};
FirstAlarm firstAlarm(const std::string& path) {
  std::ifstream trace(path);
  FirstAlarm first;
  std::string previous;
  for (std::string line; std::getline(trace, line); previous = line) {
    if (first.alarm.empty() && line.find("--- SIGALRM") != std::string::npos) {
      first = {previous, line};
    } else if (!first.alarm.empty() && line.find("ioctl(") != std::string::npos) {
      first.ioctlAfter = true;
    }
  }
  return first;
}

// Sends SIGALRM to the program this process started once it has stayed
// held by its tracer (every call stops it for a moment; the held one stays);
// says whether it did.
bool alarmWhenHeld(const std::stop_token& done) {
  const std::string program = launchCommand().back();
  while (!done.stop_requested()) {
    if (const pid_t held = stoppedByItsTracer(program); held > 0) {
      std::this_thread::sleep_for(400ms);
      if (stoppedByItsTracer(program) == held) {
        return ::kill(held, SIGALRM) == 0;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A SIGALRM that another process sends while the close waits out a modem
// that takes no more data is no tick of the close's own timer: it ends the
// run as any terminating signal does, once the port is put back and the
// lock gone; the timer's own ticks end nothing. A pseudo-terminal queues no
// output, so the output queue's look fails instead, which sends the close
// the same way. The signal is sent while the program is held as it sets the
// close's timer, with the close's handler in, so that the timer cannot tick
// first; the trace shows where it landed.
TEST_F(TracedProgram, AnotherProcessesAlarmDuringABoundedCloseEndsTheRun) {
  const testsupport::TemporaryDirectory traces{"modemfind-trace", 0755};
  RunOptions counting = traced({}, {"-e", "trace=ioctl,close", "-e", "signal=none"});
  counting.launchedThrough[4] = traces.file("calls");
  startOver();
  modemAt("ttyUSB1", kOtherModel);
  run(counting);
  const auto [outputQueue, portClose] = outputQueueLookAndClose(traces.file("calls"));
  ASSERT_GT(outputQueue, 0) << "no look at the output queue, and close, seen";
  struct Case {
    const char* name;
    std::string call;  // the one held back
    std::string held;  // how, and which of its calls
    bool sent;         // another process's SIGALRM, meanwhile
    Lines lines;
  };
  const Case cases[] = {
      {"another process's, as the close's timer is set",
       "setitimer",
       "delay_enter=2s:when=2",
       true,
       {"VORN forever!!!", "Checking port:  ttyUSB1"}},
      {"the close's own timer's, as the close waits",
       "close",
       "delay_enter=700ms:when=" + std::to_string(portClose),
       false,
       {"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2",
        "MAIN finished with error: soft port search: connect: open port: no such file or directory", "END"}},
  };
  for (const Case& c : cases) {
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemAt("ttyUSB1", kOtherModel);
    const std::string asFound = testsupport::describeSettings(modem.lineSettings());
    std::atomic<bool> sent = false;
    std::jthread sender([&](const std::stop_token& done) { sent = c.sent && alarmWhenHeld(done); });
    RunOptions options =
        traced({.lockDirectory = locks.path()},
               {"-e", "trace=ioctl," + c.call, "-e", "signal=SIGALRM", "-e",
                "inject=ioctl:error=EIO:when=" + std::to_string(outputQueue), "-e", "inject=" + c.call + ":" + c.held});
    options.launchedThrough[4] = traces.file("run");
    Lines lines = runToItsEnd(options);
    sender = {};
    if (!lines.empty() && lines.back().find("qemu: uncaught target signal") != std::string::npos) {
      lines.pop_back();
    }
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(last_.signal, c.sent ? SIGALRM : 0) << c.name;
    EXPECT_EQ(received("ttyUSB1"), kProbe) << c.name;
    EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asFound) << c.name;
    EXPECT_NE(modem.exclusiveMark(), true) << c.name << ": the mark is cleared";
    EXPECT_FALSE(std::filesystem::exists(locks.lockOf("ttyUSB1"))) << c.name << ": the lock is gone";
    // Where the first SIGALRM landed: right after the held call, from whom it
    // was sent; another's acts once the port is released, so nothing touches
    // the port's number after it.
    const FirstAlarm first = firstAlarm(traces.file("run"));
    EXPECT_NE(first.before.find(c.call + "("), std::string::npos) << c.name << ": landed after " << first.before;
    EXPECT_NE(first.alarm.find(c.sent ? "SI_USER" : "SI_KERNEL"), std::string::npos) << c.name << ": " << first.alarm;
    if (c.sent) {
      EXPECT_FALSE(first.ioctlAfter) << c.name << ": the port's number touched after the signal";
    }
  }
}

// Real dialers holding ttyUSB1 through their lock files, given the port by
// its kernel name, its by-id link, a link elsewhere in /dev or an odd form
// of the path: Taylor UUCP's cu and minicom.
TEST_F(NamedPorts, APortThatADialerHoldsIsBusy) {
  const std::string byId = "/dev/" + kById;
  const std::string idName = kById.substr(kById.rfind('/') + 1);
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string lockName;  // the lock file it takes
  };
  const Case cases[] = {
      {"cu given ttyUSB1", {"/usr/bin/cu", "-l", "/dev/ttyUSB1", "-s", "9600"}, "ttyUSB1"},
      {"cu given the by-id link", {"/usr/bin/cu", "-l", byId, "-s", "9600"}, idName},
      {"minicom given the by-id link", {"/usr/bin/minicom", "-D", byId, "-b", "9600"}, "serial_by-id_" + idName},
      {"cu given a link elsewhere in /dev", {"/usr/bin/cu", "-l", "/dev/wwan/at", "-s", "9600"}, "at"},
      {"minicom given a link elsewhere in /dev", {"/usr/bin/minicom", "-D", "/dev/wwan/at", "-b", "9600"}, "wwan_at"},
      {"minicom given /dev//ttyUSB1", {"/usr/bin/minicom", "-D", "/dev//ttyUSB1", "-b", "9600"}, "_ttyUSB1"},
  };
  for (const Case& c : cases) {
    if (::access(c.command[0].c_str(), X_OK) != 0) {
      ADD_FAILURE() << c.name << ": needs " << c.command[0] << " (scripts/install-deps.sh installs it)";
      continue;
    }
    startOver();
    const LockDirectory locks;
    const SimulatedModem& modem = modemWithItsNames();
    // minicom draws its screen, on standard output, for a terminal it knows.
    const Holder dialer(dev_, c.command, {.moreEnvironment = {"TERM=vt100"}, .lockDirectory = locks.path()});
    // Its lock taken and its line set up, at 9600.
    bool locked = false;
    for (int tries = 0; tries < 100 && !locked; ++tries) {
      std::this_thread::sleep_for(50ms);
      const termios line = modem.lineSettings();
      locked = std::filesystem::exists(locks.lockOf(c.lockName)) && ::cfgetospeed(&line) == B9600;
    }
    ASSERT_TRUE(locked) << c.name << " did not take the port";
    const std::string asItSetIt = testsupport::describeSettings(modem.lineSettings());
    for (const auto& [pass, unprivileged] : callerAndOrdinaryUser()) {
      EXPECT_EQ(run({.unprivileged = unprivileged, .lockDirectory = locks.path()}), kBusyTtyUSB1)
          << c.name << ", " << pass;
      EXPECT_EQ(testsupport::describeSettings(modem.lineSettings()), asItSetIt) << c.name << ", " << pass;
      EXPECT_TRUE(std::filesystem::exists(locks.lockOf(c.lockName))) << c.name << ", " << pass;
    }
    // minicom sends its own modem set-up string; nothing of the program's may follow.
    EXPECT_EQ(received("ttyUSB1").find("AT\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(received("ttyUSB1").find("AT+CGMM"), std::string::npos) << c.name;
  }
}

// File modes refuse only a second real user, and making a device root's
// alone takes root: these need root, to run the program as another user.
class UnprivilegedProgram : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    if (!IsSkipped()) {
      if (const std::string why = whyNotUnprivileged(); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
  }
  Lines runUnprivileged() { return run({.unprivileged = true}); }
};

TEST_F(UnprivilegedProgram, ForbiddenTtyUSB1EndsTheRun) {
  ASSERT_EQ(::chmod(modemAt("ttyUSB1").devicePath().c_str(), 0600), 0);
  EXPECT_EQ(runUnprivileged(),
            (Lines{"VORN forever!!!", "Checking port:  ttyUSB1",
                   "MAIN finished with error: soft port search: connect: open port: Permission denied", "END"}));
  EXPECT_EQ(received("ttyUSB1"), "");
}

TEST_F(UnprivilegedProgram, FoundModemThatCannotBeOpenedAgainFailsTheStartUp) {
  modemAt("ttyUSB1", {.revokeAccessOn = "AT+CGMM"});
  EXPECT_EQ(runUnprivileged(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Found modem on port: ttyUSB1",
                                      "MAIN finished with error: connect: open port: Permission denied", "END"}));
  EXPECT_EQ(received("ttyUSB1"), kProbe);
}

}  // namespace
}  // namespace e2e
