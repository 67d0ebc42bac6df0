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

// The program's side of `modem`, raw as the program sets it: no LF turned
// into CR LF on the way.
int openRaw(const SimulatedModem& modem) {
  const int program = ::open(modem.devicePath().c_str(), O_RDWR | O_NOCTTY);
  termios raw = modem.lineSettings();
  ::cfmakeraw(&raw);
  if (program >= 0 && ::tcsetattr(program, TCSANOW, &raw) != 0) {
    ::close(program);
    return -1;
  }
  return program;
}

// Waits up to 2 s for the dialogue to read `expected`.
std::string awaitDialogue(const SimulatedModem& modem, const std::string& expected) {
  for (int tries = 0; tries < 100 && modem.dialogue() != expected; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return modem.dialogue();
}

// What the demo shows: both sides, in order, control bytes readable.
TEST(SimulatedModem, KeepsTheDialogueReadable) {
  SimulatedModem modem;
  modem.start();
  const int program = openRaw(modem);
  ASSERT_GE(program, 0);
  ASSERT_EQ(::write(program, "AT\r\n", 4), 4);
  const std::string expected = "program: AT\\r\\n\nmodem:   AT\\r\\r\\nOK\\r\\n\n";
  EXPECT_EQ(awaitDialogue(modem, expected), expected);
  ::close(program);
  modem.stop();
}

// A connection manager's probe and enable, as ModemManager sends them (CR
// alone), one command after the other: each reply as the modem's, the echo
// gone from ATE0's result on. Without Behaviour::full, everything but AT and
// AT+CGMM stays "ERROR", which the program's tests rely on.
TEST(SimulatedModem, AnswersAConnectionManagerOnlyWhenFull) {
  struct Exchange {
    const char* command;
    const char* full;   // the reply with Behaviour::full, escaped as in the dialogue
    const char* plain;  // and without it
  };
  const Exchange exchanges[] = {
      {"AT+CPIN?", R"(AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n)", R"(AT+CPIN?\r\r\nERROR\r\n)"},
      {"ATE0", R"(ATE0\r\r\nOK\r\n)", R"(ATE0\r\r\nERROR\r\n)"},
      {"AT+CSQ", R"(\r\n+CSQ: 20,99\r\n\r\nOK\r\n)", R"(AT+CSQ\r\r\nERROR\r\n)"},
      {"AT+CGMM", R"(\r\nSIMCOM_SIM7600E-H\r\n\r\nOK\r\n)", R"(AT+CGMM\r\r\nSIMCOM_SIM7600E-H\r\n\r\nOK\r\n)"},
      {"AT+CNMI=?", R"(\r\nERROR\r\n)", R"(AT+CNMI=?\r\r\nERROR\r\n)"},
      {"AT+CMEE=1", R"(\r\nOK\r\n)", R"(AT+CMEE=1\r\r\nERROR\r\n)"},
      {"ATE1", R"(\r\nOK\r\n)", R"(ATE1\r\r\nERROR\r\n)"},
      {"AT", R"(AT\r\r\nOK\r\n)", R"(AT\r\r\nOK\r\n)"},
  };
  for (const bool full : {true, false}) {
    SimulatedModem modem(Behaviour{.full = full});
    modem.start();
    const int program = openRaw(modem);
    ASSERT_GE(program, 0);
    std::string expected;
    for (const Exchange& exchange : exchanges) {
      const std::string command = std::string(exchange.command) + "\r";
      ASSERT_EQ(::write(program, command.data(), command.size()), static_cast<ssize_t>(command.size()));
      expected += "program: " + std::string(exchange.command) + "\\r\n";
      expected += "modem:   " + std::string(full ? exchange.full : exchange.plain) + "\n";
      ASSERT_EQ(awaitDialogue(modem, expected), expected) << exchange.command << (full ? ", full" : "");
    }
    ::close(program);
    modem.stop();
  }
}

}  // namespace
}  // namespace modemsim
