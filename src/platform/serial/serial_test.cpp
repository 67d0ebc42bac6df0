#include "serial.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "descriptor.hpp"
#include "line_settings.hpp"
#include "processes.hpp"
#include "pty.hpp"
#include "result_matchers.hpp"
#include "unprivileged.hpp"

namespace serial {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

using namespace std::chrono_literals;

constexpr std::int32_t kBaud = 115200;

std::string openOutcome(const std::string& path) {
  const auto port = Port::open(path, kBaud);
  return port.ok() ? "opened" : port.error().text();
}

std::string readMaster(const modemsim::Pty& pty) {
  char chunk[256];
  const ssize_t count = ::read(pty.master(), chunk, sizeof chunk);
  return count > 0 ? std::string(chunk, static_cast<std::size_t>(count)) : std::string();
}

void writeMaster(const modemsim::Pty& pty, std::string_view bytes) {
  ASSERT_EQ(::write(pty.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A second descriptor on the slave, as another program on the same port has.
class OtherProcessOnPort {
 public:
  explicit OtherProcessOnPort(const modemsim::Pty& pty) : fd_(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY)) {}
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  descriptor::Owned fd_;
};

using Clock = std::chrono::steady_clock;
// Slack for a loaded machine, sanitizers and emulation; a wait past the bound is seconds, not this.
constexpr auto kSlack = 400ms;

TEST(Port, AppliesRaw8N1At115200WithoutFlowControl) {
  modemsim::Pty pty;
  // Start from a line with everything switched on that the set-up must clear.
  termios dirty = pty.lineSettings();
  dirty.c_iflag |=
      IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF;
  dirty.c_oflag |= OPOST | ONLCR;
  dirty.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN;
  dirty.c_cflag |= PARENB | PARODD | CSTOPB | CRTSCTS;
  dirty.c_cflag &= ~tcflag_t{CLOCAL | CREAD};
  cfsetspeed(&dirty, B9600);
  ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &dirty), 0);

  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  EXPECT_EQ(testsupport::notTheLineSetUp(pty.lineSettings()), "");
}

TEST(Port, MovesBytesUnchangedBothWays) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());

  const auto written = port.value().write("AT\r\n", 2s);
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(readMaster(pty), "AT\r\n");

  writeMaster(pty, "AT\r\r\nOK\r\n");
  char buffer[128];
  const auto count = port.value().read(buffer, 2s);
  ASSERT_THAT(count, IsOk());
  EXPECT_EQ(std::string(buffer, count.value()), "AT\r\r\nOK\r\n");
}

TEST(Port, ReadOfASilentLineEndsAtTheBound) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  char buffer[16];
  const auto count = port.value().read(buffer, 150ms);
  ASSERT_FALSE(count.ok());
  EXPECT_THAT(count, FailsWith("no reply within 150ms"));
}

TEST(Port, ReadAfterHangUpReportsTheClosedPort) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  pty.hangUp();
  char buffer[16];
  const auto count = port.value().read(buffer, 2s);
  ASSERT_FALSE(count.ok());
  EXPECT_THAT(count, FailsWith("Port has been closed"));
}

TEST(Port, ReadEndsAtTheBoundWhenAnotherReaderTakesTheReply) {
  modemsim::Pty pty;
  // Blocked in read() on the same line: it often takes the bytes that poll
  // reported to us, and a blocking read of ours would then wait for ever.
  const OtherProcessOnPort other(pty);  // there first: the port's mark refuses later opens
  ASSERT_GE(other.fd(), 0);
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  std::atomic<bool> done{false};
  std::thread competitor([&] {
    char chunk[256];
    while (!done && ::read(other.fd(), chunk, sizeof chunk) > 0) {
    }
  });
  for (int round = 0; round < 20; ++round) {
    writeMaster(pty, "AT\r\r\nOK\r\n");
    char buffer[128];
    const auto started = Clock::now();
    const auto count = port.value().read(buffer, 100ms);
    EXPECT_LT(Clock::now() - started, 100ms + kSlack) << "round " << round;
    if (!count.ok()) {
      EXPECT_THAT(count, FailsWith("no reply within 100ms"));
    }
  }
  done = true;
  writeMaster(pty, "\n");  // wakes the competitor
  competitor.join();
}

TEST(Port, WriteEndsAtTheBoundWhileTheLineIsSuspended) {
  modemsim::Pty pty;
  const OtherProcessOnPort other(pty);  // there first: the port's mark refuses later opens
  ASSERT_EQ(::tcflow(other.fd(), TCOOFF), 0);
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());

  const auto started = Clock::now();
  const auto written = port.value().write("AT\r\n", 150ms);
  const auto took = Clock::now() - started;
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written, FailsWith("not accepted within 150ms"));
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 150ms + kSlack);

  ASSERT_EQ(::tcflow(other.fd(), TCOON), 0);
  pollfd master{pty.master(), POLLIN, 0};
  EXPECT_EQ(::poll(&master, 1, 50), 0) << "bytes reached the modem: " << readMaster(pty);
}

// A nearly full output queue takes part of a command; the rest must follow.
TEST(Port, WritesWholeCommandsIntoANearlyFullQueue) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  const std::string command = "AT+CGMM\r\n";
  constexpr int kCommands = 4000;  // more than a pty queues
  std::string arrived;
  // Joined on every way out, an ASSERT's too; it ends by itself within 2 s.
  std::jthread slowModem([&] {
    char chunk[64];
    while (arrived.size() < command.size() * kCommands) {
      pollfd ready{pty.master(), POLLIN, 0};
      if (::poll(&ready, 1, 2000) <= 0) {
        return;
      }
      const ssize_t count = ::read(pty.master(), chunk, sizeof chunk);
      if (count <= 0) {
        return;
      }
      arrived.append(chunk, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(100us);
    }
  });
  for (int i = 0; i < kCommands; ++i) {
    const auto written = port.value().write(command, 2s);
    ASSERT_THAT(written, IsOk()) << "command " << i;
  }
  slowModem.join();
  std::string expected;
  for (int i = 0; i < kCommands; ++i) {
    expected += command;
  }
  EXPECT_EQ(arrived.size(), expected.size());
  EXPECT_TRUE(arrived == expected) << "commands arrived cut or out of order";
}

// A device that keeps taking a few bytes has the bound for the whole write,
// not for each part of it.
TEST(Port, WriteEndsAtTheBoundWhileTheDeviceTakesAFewBytesAtATime) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  const std::string bytes(std::size_t{96} * 1024, 'A');  // about 6 s at the pace below
  std::atomic<bool> written{false};
  std::jthread slowModem([&] {
    char chunk[16];
    while (!written) {
      pollfd ready{pty.master(), POLLIN, 0};
      if (::poll(&ready, 1, 100) > 0 && ::read(pty.master(), chunk, sizeof chunk) <= 0) {
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  const auto started = Clock::now();
  const auto outcome = port.value().write(bytes, 2s);
  const auto took = Clock::now() - started;
  written = true;
  EXPECT_THAT(outcome, FailsWith("not accepted within 2s"));
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 2s + kSlack);
}

// Both open before either marks the port: the lock decides, for root too.
TEST(Port, APortLockedByAnotherIsBusyAndLeftAsItWas) {
  modemsim::Pty pty;
  auto first = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(openOutcome(pty.slavePath()), "Serial port busy") << "a second run on the port";
  ASSERT_TRUE(first.value().close().ok());
  EXPECT_EQ(openOutcome(pty.slavePath()), "opened") << "the lock goes with the close";

  // A serial terminal program that locks the port, and nothing more.
  const OtherProcessOnPort terminal(pty);
  ASSERT_EQ(::flock(terminal.fd(), LOCK_EX | LOCK_NB), 0);
  const std::string before = testsupport::describeSettings(pty.lineSettings());
  EXPECT_EQ(openOutcome(pty.slavePath()), "Serial port busy");
  EXPECT_EQ(testsupport::describeSettings(pty.lineSettings()), before);
  EXPECT_NE(pty.exclusiveMark(), true);
}

TEST(Port, LeavesAPortThatAnotherProcessHoldsAsItWas) {
  modemsim::Pty pty;
  const OtherProcessOnPort holder(pty);
  ASSERT_EQ(::ioctl(holder.fd(), TIOCEXCL), 0);
  if (!pty.exclusiveMark().has_value()) {
    GTEST_SKIP() << "the exclusive mark cannot be read here (qemu-user does not translate TIOCGEXCL)";
  }
  const std::string before = testsupport::describeSettings(pty.lineSettings());
  // Root ignores the mark when opening; the port must still not be taken.
  EXPECT_EQ(openOutcome(pty.slavePath()), "Serial port busy");
  EXPECT_EQ(pty.exclusiveMark(), true);
  EXPECT_EQ(testsupport::describeSettings(pty.lineSettings()), before);
}

// pppd, a CMUX multiplexer or a Bluetooth UART runs a kernel protocol on the
// line, perhaps with no other hold. N_NULL stands in for them: this kernel
// has it built in, PPP only as a module.
TEST(Port, APortCarryingAKernelProtocolIsBusyAndLeftAsItWas) {
  constexpr int kNullDiscipline = 27;  // N_NULL of <linux/tty.h>
  modemsim::Pty pty;
  const OtherProcessOnPort daemon(pty);
  int discipline = kNullDiscipline;
  if (::ioctl(daemon.fd(), TIOCSETD, &discipline) != 0) {
    GTEST_SKIP() << "no line discipline but the terminal's here: " << std::strerror(errno);
  }
  const std::string before = testsupport::describeSettings(pty.lineSettings());
  EXPECT_EQ(openOutcome(pty.slavePath()), "Serial port busy");
  EXPECT_EQ(testsupport::describeSettings(pty.lineSettings()), before);
  EXPECT_NE(pty.exclusiveMark(), true);
  int after = -1;
  ASSERT_EQ(::ioctl(daemon.fd(), TIOCGETD, &after), 0);
  EXPECT_EQ(after, kNullDiscipline);
}

// Under qemu-user, which cannot read the mark, root cannot know that the mark is its own, and leaves it.
bool markKnownOwn(const modemsim::Pty& pty) { return testsupport::markOwnerKnowable(pty.exclusiveMark().has_value()); }

TEST(Port, LeavesTheDeviceAsItFoundItUnlessTheSettingsAreKept) {
  enum class Leave { close, keepThenClose, signal, keepThenSignal };
  for (const Leave leave : {Leave::close, Leave::keepThenClose, Leave::signal, Leave::keepThenSignal}) {
    const auto row = static_cast<int>(leave);
    modemsim::Pty pty;
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    const std::string found = testsupport::describeSettings(pty.lineSettings());
    auto port = Port::open(pty.slavePath(), kBaud);
    ASSERT_THAT(port, IsOk());
    EXPECT_NE(pty.exclusiveMark(), false) << row;
    const bool keep = leave == Leave::keepThenClose || leave == Leave::keepThenSignal;
    if (keep) {
      port.value().keepLineSettings();
    }
    if (leave == Leave::signal || leave == Leave::keepThenSignal) {
      // What a handler of SIGTERM does, the port still open; the process then ends.
      EXPECT_EQ(testsupport::inChild(releaseOpenPortOnSignal), 0) << row;
    } else {
      ASSERT_TRUE(port.value().close().ok());
    }
    const termios after = pty.lineSettings();
    if (keep) {
      EXPECT_EQ(testsupport::notTheLineSetUp(after), "") << row;
    } else {
      EXPECT_EQ(testsupport::describeSettings(after), found) << row;
    }
    EXPECT_NE(pty.exclusiveMark(), true) << row;
    if (markKnownOwn(pty)) {
      EXPECT_EQ(testsupport::openAsUnprivileged(pty.slavePath()), "opened") << row;
    }
  }
}

TEST(Port, ClosedPortRefusesIO) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  ASSERT_TRUE(port.value().close().ok());
  char buffer[16];
  EXPECT_THAT(port.value().read(buffer, 2s), FailsWith("Port has been closed"));
  EXPECT_THAT(port.value().write("AT\r\n", 2s), FailsWith("Port has been closed"));
}

// A closed port's number is free for the next open; a terminating signal's
// release must not close what took it.
TEST(Port, SignalTimeReleaseLeavesAClosedPortsNumberAlone) {
  modemsim::Pty pty;
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());
  ASSERT_TRUE(port.value().close().ok());
  // The lowest free number: the one the port had.
  static int reused = -1;
  reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reused, 0);
  const int status = testsupport::inChild([] {
    releaseOpenPortOnSignal();
    ::_exit(::fcntl(reused, F_GETFD) >= 0 ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the release closed descriptor " << reused;
  ::close(reused);
}

TEST(Port, OpenFailureSaysWhy) {
  char file[] = "/tmp/serial_test_XXXXXX";
  ::close(::mkstemp(file));
  const std::string notATerminal = "Invalid serial port: error getting term settings: inappropriate ioctl for device";
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {file, notATerminal},
      {"/dev/null", notATerminal},
      {"/dev/no-such-serial-device", "no such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openOutcome(c.path), c.text) << c.path;
  }
  ::unlink(file);
}

TEST(Port, RefusesASpeedWithoutStandardCode) {
  modemsim::Pty pty;
  const auto port = Port::open(pty.slavePath(), 12345);
  ASSERT_FALSE(port.ok());
  EXPECT_THAT(port, FailsWith("Invalid serial port: error configuring port: unsupported speed: 12345 bit/s"));
}

// The kernel refuses a second open of a marked port to anyone but real root.
TEST(Port, OpenIsRefusedWhileThePortIsHeldAndAllowedAfterClose) {
  modemsim::Pty pty;
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
  auto port = Port::open(pty.slavePath(), kBaud);
  ASSERT_THAT(port, IsOk());

  EXPECT_EQ(testsupport::asUnprivileged([&] { return openOutcome(pty.slavePath()); }), "Serial port busy");
  ASSERT_TRUE(port.value().close().ok());
  // The pty keeps another descriptor open, so only an explicit clear lifts the
  // mark; a mark whose owner is unknown is left for the kernel.
  EXPECT_EQ(testsupport::asUnprivileged([&] { return openOutcome(pty.slavePath()); }),
            markKnownOwn(pty) ? "opened" : "Serial port busy");
}

TEST(Port, OpenWithoutAccessIsPermissionDenied) {
  if (!testsupport::runningAsRoot()) {
    GTEST_SKIP() << "needs root: only a second real user is refused by the file mode";
  }
  modemsim::Pty pty;
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
  EXPECT_EQ(testsupport::asUnprivileged([&] { return openOutcome(pty.slavePath()); }), "Permission denied");
}

}  // namespace
}  // namespace serial
