#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

#include "private_dev.hpp"
#include "simulated_modem.hpp"
#include "unprivileged.hpp"

namespace e2e {
namespace {

using modemsim::Behaviour;
using modemsim::SimulatedModem;
using Lines = std::vector<std::string>;

const Behaviour kOtherModel{.model = "SIMCOM_SIM7600G-H"};
const std::string kProbe = "AT\r\nAT+CGMM\r\n";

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
  // An empty /dev again, for the next case of a table.
  void startOver() {
    modems_.clear();
    dev_.clear();
  }

  // Runs the program, then lets every simulator take in what it was sent.
  Lines run(const RunOptions& options = {}) {
    last_ = runInPrivateDev(dev_, options);
    for (auto& [name, sim] : modems_) {
      sim->stop();
    }
    EXPECT_FALSE(last_.timedOut) << "the program did not end";
    EXPECT_EQ(last_.exitStatus, 0);
    EXPECT_EQ(last_.standardOutput, "");
    Lines messages;
    for (const std::string& line : last_.lines) {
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

TEST_F(Program, MissingTtyUSB1EndsTheRunAtOnce) {
  modemAt("ttyUSB2");
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1",
                          "MAIN finished with error: soft port search: connect: open port: no such file or directory",
                          "END"}));
  EXPECT_EQ(received("ttyUSB2"), "");
}

TEST_F(Program, FindsTheModemOnTtyUSB1AndLeavesTheLineSetUp) {
  SimulatedModem& modem = modemAt("ttyUSB1");
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Found modem on port: ttyUSB1", "END"}));
  EXPECT_EQ(received("ttyUSB1"), kProbe);

  const termios tio = modem.lineSettings();
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | INPCK), 0U);
  EXPECT_EQ(tio.c_oflag & OPOST, 0U);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | CRTSCTS | PARENB | CSTOPB), CLOCAL | CREAD);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 0);

  // The simulator keeps the terminal open, so the exclusive mark is gone only if cleared.
  const std::string path = modem.devicePath();
  EXPECT_EQ(testsupport::asUnprivileged([&] {
              const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
              return fd >= 0 ? std::string("opened") : std::string(std::strerror(errno));
            }),
            "opened");
}

TEST_F(Program, GoesOnPastAnotherModelToTtyUSB2) {
  modemAt("ttyUSB1", kOtherModel);
  modemAt("ttyUSB2", {.echo = false});
  modemAt("ttyUSB3");
  EXPECT_EQ(run(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2",
                          "Found modem on port: ttyUSB2", "END"}));
  EXPECT_EQ(received("ttyUSB1"), kProbe);
  EXPECT_EQ(received("ttyUSB2"), kProbe);
  EXPECT_EQ(received("ttyUSB3"), "");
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
  modemAt("ttyUSB1", kOtherModel);
  modemAt("ttyUSB2", kOtherModel);
  modemAt("ttyUSB3", kOtherModel);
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

TEST_F(Program, FullSearchWithoutTheModemDetectsNoPort) {
  modemAt("ttyUSB1", kOtherModel);
  modemAt("ttyUSB2", kOtherModel);
  modemAt("ttyUSB3", kOtherModel);
  EXPECT_EQ(run(),
            (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2", "Checking port:  ttyUSB3",
                   "Search for ports...", "Checking port:  ttyUSB3", "Checking port:  ttyUSB2",
                   "Checking port:  ttyUSB1", "MAIN finished with error: no port is detected", "END"}));
  EXPECT_EQ(received("ttyUSB3"), kProbe + kProbe);
}

TEST_F(Program, FullSearchStopsAtAListedFileThatIsNoTerminal) {
  modemAt("ttyUSB1", kOtherModel);
  modemAt("ttyUSB2", kOtherModel);
  modemAt("ttyUSB3", kOtherModel);
  regularFileAt("ttyZ");
  const std::string notATerminal =
      "MAIN finished with error: not soft port search: connect: open port: Invalid serial port: "
      "error getting term settings: inappropriate ioctl for device";
  EXPECT_EQ(run(),
            (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2", "Checking port:  ttyUSB3",
                   "Search for ports...", "Checking port:  ttyZ", notATerminal, "END"}));
  EXPECT_EQ(received("ttyUSB3"), kProbe);
}

TEST_F(Program, ReportsLsMissingFromTheSearchPath) {
  modemAt("ttyUSB1", kOtherModel);
  modemAt("ttyUSB2", kOtherModel);
  modemAt("ttyUSB3", kOtherModel);
  const std::string lsMissing =
      "MAIN finished with error: not soft port search: execute ls command: ls: not found in the command search path";
  EXPECT_EQ(run({.searchPath = "/nonexistent"}),
            (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Checking port:  ttyUSB2", "Checking port:  ttyUSB3",
                   "Search for ports...", lsMissing, "END"}));
}

// Root ignores the exclusive-use mark and file modes: these run as a user.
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

TEST_F(UnprivilegedProgram, BusyOrForbiddenTtyUSB1EndsTheRun) {
  {
    SimulatedModem& modem = modemAt("ttyUSB1");
    const int holder = ::open(modem.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    EXPECT_EQ(runUnprivileged(),
              (Lines{"VORN forever!!!", "Checking port:  ttyUSB1",
                     "MAIN finished with error: soft port search: connect: open port: Serial port busy", "END"}));
    ::close(holder);
  }
  startOver();
  ASSERT_EQ(::chmod(modemAt("ttyUSB1").devicePath().c_str(), 0600), 0);
  EXPECT_EQ(runUnprivileged(),
            (Lines{"VORN forever!!!", "Checking port:  ttyUSB1",
                   "MAIN finished with error: soft port search: connect: open port: Permission denied", "END"}));
}

TEST_F(UnprivilegedProgram, FoundModemThatCannotBeOpenedAgainFailsTheStartUp) {
  modemAt("ttyUSB1", {.revokeAccessOn = "AT+CGMM"});
  EXPECT_EQ(runUnprivileged(), (Lines{"VORN forever!!!", "Checking port:  ttyUSB1", "Found modem on port: ttyUSB1",
                                      "MAIN finished with error: connect: open port: Permission denied", "END"}));
  EXPECT_EQ(received("ttyUSB1"), kProbe);
}

}  // namespace
}  // namespace e2e
