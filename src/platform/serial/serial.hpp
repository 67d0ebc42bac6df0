#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace serial {

// The open device and what closing it must undo; defined beside the code,
// and shared with a terminating signal's handler.
struct OpenLine;

// "Port has been closed": I/O on a port that is not open or has hung up.
error::Error closedPortError();

// An open serial terminal device, owned: locked and marked for exclusive use,
// raw 8N1. The descriptor stays non-blocking, so that no read or write waits
// past its bound. On close the device gets back the settings it had when
// opened, unless keepLineSettings() was called, and loses the mark if this
// port is known to have set it; no close waits long for output the device
// does not take.
class Port {
 public:
  // Opens `path` without becoming its controlling terminal, locks it (flock)
  // and marks it for exclusive use, then sets it up as a raw 8N1 line at
  // `baudrate` bit/s without flow control. A device that another process
  // holds is "Serial port busy", for root too, and is left exactly as it
  // was: named by a live UUCP lock file under any of its names (asked before
  // the open, and again once the port is locked and marked), locked with
  // flock, carrying a kernel protocol (a line discipline other than the
  // terminal's) or marked for exclusive use; so is a path that led to
  // another device by the time it was opened.
  // Otherwise fails with "Serial port busy", "Permission denied", "Invalid
  // serial port: ..." or the system's text; a device that was opened is
  // closed again on failure.
  static error::Result<Port> open(const std::string& path, std::int32_t baudrate);

  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  // Writes every byte of `bytes`. Fails with "not accepted within ..." when
  // the device has not taken them all within `timeout` (its output
  // suspended, say).
  error::Status write(std::string_view bytes, std::chrono::milliseconds timeout);

  // Waits at most `timeout` for the first bytes, then reads once what is there,
  // at most buffer.size() bytes. Fails with "no reply within ..." when nothing
  // came, and "Port has been closed" when the device hung up.
  error::Result<std::size_t> read(std::span<char> buffer, std::chrono::milliseconds timeout);

  // Leaves the line settings on the device when it is closed: they are what
  // the rest of the machine is to see.
  void keepLineSettings();

  // Puts back the settings (unless kept), clears the exclusive-use mark this
  // port set, and closes, waiting at most a fraction of a second for output
  // still queued. The port is closed afterwards even when this fails.
  error::Status close();

 private:
  explicit Port(std::unique_ptr<struct OpenLine> line);
  [[nodiscard]] int fd() const;  // -1 once closed

  std::unique_ptr<OpenLine> line_;
};

// For a handler of a terminating signal, async-signal-safe: gives the open
// port's device its settings back (unless kept), clears its mark (if ours)
// and closes it within the same bound as close(). The process must end
// right after. The program holds one port at a time; that is the one released.
void releaseOpenPortOnSignal();

}  // namespace serial
