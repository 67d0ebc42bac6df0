#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "pty.hpp"
#include "simulated_modem.hpp"

namespace modemsim {
namespace {

std::size_t openDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST(Pty, ThatCannotBeSetUpThrowsAndLeavesNothingOpen) {
  const std::size_t before = openDescriptors();
  // Opened, then found to be no terminal; and not opened at all.
  for (const char* path : {"/dev/null", "/nonexistent/tty"}) {
    EXPECT_THROW(Pty{path}, std::system_error) << path;
    EXPECT_EQ(openDescriptors(), before) << path;
  }
}

// What the demo shows: both sides, in order, control bytes readable.
TEST(SimulatedModem, KeepsTheDialogueReadable) {
  SimulatedModem modem;
  modem.start();
  const int program = ::open(modem.devicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(program, 0);
  termios raw = modem.lineSettings();
  ::cfmakeraw(&raw);  // as the program sets it: no LF turned into CR LF on the way
  ASSERT_EQ(::tcsetattr(program, TCSANOW, &raw), 0);
  ASSERT_EQ(::write(program, "AT\r\n", 4), 4);
  const std::string expected = "program: AT\\r\\n\nmodem:   AT\\r\\r\\nOK\\r\\n\n";
  for (int tries = 0; tries < 100 && modem.dialogue() != expected; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(modem.dialogue(), expected);
  ::close(program);
  modem.stop();
}

}  // namespace
}  // namespace modemsim
