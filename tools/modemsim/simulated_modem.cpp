#include "simulated_modem.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

namespace modemsim {

namespace {

// Long enough that the program's one read has taken the first part.
constexpr auto kSplitPause = std::chrono::milliseconds(250);
constexpr int kPollMs = 20;

// One line of the dialogue: who, then the bytes with control bytes escaped.
std::string dialogueLine(std::string_view who, std::string_view bytes) {
  std::string line(who);
  for (const char c : bytes) {
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      // A control byte takes four characters and a terminator, as in \x1b, so eight are enough.
      // Without the unsigned cast, a negative char would print as ffffff followed by its two
      // digits.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      line += escaped;
    } else {
      line += c;
    }
  }
  return line + '\n';
}

}  // namespace

SimulatedModem::SimulatedModem(Behaviour behaviour) : behaviour_(std::move(behaviour)), echo_(behaviour_.echo) {}

SimulatedModem::SimulatedModem(Behaviour behaviour, const std::string& devicePath)
    : behaviour_(std::move(behaviour)), echo_(behaviour_.echo), pty_(devicePath) {}

SimulatedModem::~SimulatedModem() { stop(); }

void SimulatedModem::start() {
  // Set before the thread exists, or serve could see false and return at its first quiet poll.
  running_ = true;
  thread_ = std::thread([this] { serve(running_); });
}

void SimulatedModem::stop() {
  running_ = false;
  if (thread_.joinable()) {
    thread_.join();
  }
}

void SimulatedModem::serve(const std::atomic<bool>& running) {
  char chunk[512];
  for (;;) {
    // Built anew each pass because answering may hang up. The master is then -1, which poll
    // ignores, so the loop idles on timeouts until told to stop.
    pollfd watched{pty_.master(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, kPollMs);
    if (ready > 0 && (watched.revents & POLLIN) != 0) {
      const ssize_t count = ::read(pty_.master(), chunk, sizeof chunk);
      if (count > 0) {
        takeIn(std::string_view(chunk, static_cast<std::size_t>(count)));
        continue;
      }
    }
    if (!running) {
      return;  // only once nothing more is waiting
    }
    if (ready > 0) {
      // Ready without data (an error on the master): do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  }
}

std::string SimulatedModem::received() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string SimulatedModem::dialogue() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return dialogue_;
}

void SimulatedModem::takeIn(std::string_view bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    received_ += bytes;
    dialogue_ += dialogueLine("program: ", bytes);
  }
  pending_ += bytes;
  // A modem acts on CR; the LF that follows it starts the next line and is dropped.
  for (std::size_t end = pending_.find('\r'); end != std::string::npos; end = pending_.find('\r')) {
    std::string command = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    // After "AT\r\nAT\r" the second command is cut as "\nAT" and becomes "AT". If nothing but LF
    // is there, npos erases it all, and the empty command is still answered.
    command.erase(0, command.find_first_not_of('\n'));
    answer(command);
  }
}

void SimulatedModem::answer(const std::string& command) {
  if (!behaviour_.hangupOn.empty() && command == behaviour_.hangupOn) {
    pty_.hangUp();
    return;
  }
  if (!behaviour_.revokeAccessOn.empty() && command == behaviour_.revokeAccessOn) {
    pty_.revokeAccess();
  }
  if (behaviour_.silent) {
    return;
  }
  const std::string first = echo_ ? command + "\r" : std::string("\r\n");
  std::string rest = echo_ ? "\r\n" : "";
  rest += replyTo(command);
  // The command line is echoed as it was typed; the setting holds from its result on.
  if (behaviour_.full && (command == "ATE0" || command == "ATE1")) {
    echo_ = command == "ATE1";
  }
  if (behaviour_.longReply) {
    rest += "\r\n+INFO: " + std::string(150 - 12, 'x') + "\r\n";
  }
  if (behaviour_.split) {
    send(first);
    std::this_thread::sleep_for(kSplitPause);
    send(rest);
  } else {
    send(first + rest);
  }
}

std::string SimulatedModem::replyTo(const std::string& command) const {
  if (behaviour_.error) {
    return "ERROR\r\n";
  }
  if (command == "AT") {
    return "OK\r\n";
  }
  if (command == "AT+CGMM") {
    return behaviour_.model + "\r\n\r\nOK\r\n";
  }
  if (!behaviour_.full) {
    return "ERROR\r\n";
  }
  // What ModemManager reads at its probe and enable: identity, a SIM that is
  // ready, a registered network and a signal to poll.
  const std::pair<std::string_view, std::string> kAnswers[] = {
      {"ATI", "Manufacturer: SIMCOM INCORPORATED\r\nModel: " + behaviour_.model +
                  "\r\nRevision: LE20B04SIM7600M22\r\nIMEI: 861234567890123\r\n+GCAP: +CGSM"},
      {"AT+GCAP", "+GCAP: +CGSM"},
      {"AT+CGMI", "SIMCOM INCORPORATED"},
      {"AT+CGMR", "+CGMR: LE20B04SIM7600M22"},
      {"AT+CGSN", "861234567890123"},
      {"AT+CPIN?", "+CPIN: READY"},
      {"AT+CIMI", "234150123456789"},
      {"AT+CFUN?", "+CFUN: 1"},
      {"AT+CSQ", "+CSQ: 20,99"},
      {"AT+CREG?", "+CREG: 0,1"},
      {"AT+CGREG?", "+CGREG: 0,1"},
      {"AT+CEREG?", "+CEREG: 0,1"},
      {"AT+COPS?", "+COPS: 0,0,\"modemsim\",7"},
  };
  for (const auto& [asked, answer] : kAnswers) {
    if (command == asked) {
      return answer + "\r\n\r\nOK\r\n";
    }
  }
  return command.ends_with('?') ? "ERROR\r\n" : "OK\r\n";
}

void SimulatedModem::send(std::string_view bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Logged before writing, so whoever has read the reply also finds it in the dialogue. The lock
    // ends here so that a blocked write cannot hold up readers.
    dialogue_ += dialogueLine("modem:   ", bytes);
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(pty_.master(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // the line is gone; what the program makes of it is under test
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace modemsim
