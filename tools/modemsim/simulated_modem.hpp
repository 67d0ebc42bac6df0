#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pty.hpp"

namespace modemsim {

// What the simulated modem does; the defaults are a SIM7600E-H as shipped.
struct Behaviour {
  bool echo = true;
  std::string model = "SIMCOM_SIM7600E-H";
  bool silent = false;         // never answers
  bool error = false;          // answers "ERROR" to every command
  bool split = false;          // sends each reply in two writes, 250 ms apart
  bool longReply = false;      // follows each reply with an unsolicited line of ~150 bytes
  std::string hangupOn;        // hangs up instead of answering this command
  std::string revokeAccessOn;  // makes the device root-only, then answers this command
  // Also answers what a connection manager asks when it probes and enables
  // the modem (ATI, AT+CPIN?, AT+CSQ, ...), and follows ATE0 and ATE1; any
  // other query is "ERROR", any other command "OK".
  bool full = false;
};

// A SIM7600E-H played on the master side of a pseudo-terminal. It answers
// "AT" and "AT+CGMM", "ERROR" to anything else (unless Behaviour::full), and
// records every byte.
class SimulatedModem {
 public:
  explicit SimulatedModem(Behaviour behaviour = {});
  // Serves on the existing terminal at `devicePath` instead of a new pty.
  SimulatedModem(Behaviour behaviour, const std::string& devicePath);
  SimulatedModem(const SimulatedModem&) = delete;
  SimulatedModem& operator=(const SimulatedModem&) = delete;
  ~SimulatedModem();

  [[nodiscard]] const std::string& devicePath() const { return pty_.slavePath(); }
  [[nodiscard]] termios lineSettings() const { return pty_.lineSettings(); }
  [[nodiscard]] std::optional<bool> exclusiveMark() const { return pty_.exclusiveMark(); }

  // Serves on a thread of its own until stop().
  void start();
  // Takes in what has arrived, then ends the thread.
  void stop();
  // Serves on the caller's thread until `running` turns false.
  void serve(const std::atomic<bool>& running);

  // Every byte received so far.
  [[nodiscard]] std::string received() const;
  // Both sides so far, one line per piece as it was read or written, CR, LF
  // and other control bytes shown as escapes: "program: AT\r\n".
  [[nodiscard]] std::string dialogue() const;

 private:
  void takeIn(std::string_view bytes);
  void answer(const std::string& command);
  void send(std::string_view bytes);
  [[nodiscard]] std::string replyTo(const std::string& command) const;

  Behaviour behaviour_;
  bool echo_;  // as the modem echoes now: ATE0 and ATE1 change it
  Pty pty_;
  mutable std::mutex mutex_;
  std::string received_;
  std::string dialogue_;
  std::string pending_;  // bytes of a command not yet ended by CR
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace modemsim
