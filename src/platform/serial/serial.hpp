#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

struct termios;

namespace serial {

// "Port has been closed": I/O on a port that is not open or has hung up.
error::Error closedPortError();

// An open serial terminal device, owned: raw 8N1, held for exclusive use.
class Port {
 public:
  // Opens `path` without becoming its controlling terminal and sets it up as a
  // raw 8N1 line at `baudrate` bit/s without flow control. Fails with
  // "Serial port busy", "Permission denied", "Invalid serial port: ..." or the
  // system's text; a device that was opened is closed again on failure.
  static error::Result<Port> open(const std::string& path, std::int32_t baudrate);

  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  // Writes `bytes` in one call and returns the count the device accepted.
  error::Result<std::size_t> write(std::string_view bytes);

  // Waits at most `timeout` for the first bytes, then reads once what is there,
  // at most buffer.size() bytes. Fails with "no reply within ..." when nothing
  // came, and "Port has been closed" when the device hung up.
  error::Result<std::size_t> read(std::span<char> buffer, std::chrono::milliseconds timeout);

  // Clears the exclusive-use mark and closes. The port is closed afterwards
  // even when this fails.
  error::Status close();

 private:
  explicit Port(int fd) : fd_(fd) {}
  error::Status configure(std::int32_t baudrate);
  // Applies speed, 8 data bits, no parity and one stop bit on top of `tio`.
  error::Status setLineMode(termios& tio, std::int32_t baudrate);
  error::Status waitReadable(std::chrono::milliseconds timeout);

  int fd_ = -1;
};

}  // namespace serial
