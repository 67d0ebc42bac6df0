#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "serial.hpp"

namespace modem {

// How the entry sees the modem.
class Modem {
 public:
  virtual ~Modem() = default;

  // Finds the modem's device (the three known ports first, then every tty in
  // the /dev listing) and leaves it open.
  virtual error::Status Init() = 0;
  // Opens the recorded port; its line settings stay on the device after the
  // program ends.
  virtual error::Status Connect() = 0;
  // Probes the known ports (isSoft) or the listed ttys; on a match records the
  // port. Succeeds when the search ran to its end, found or not.
  virtual error::Status SearchPort(bool isSoft) = 0;
  // Whether the modem on the open device answers "OK" to "AT".
  virtual error::Result<bool> Ping() = 0;
};

// The modem record. The lower-case operations are the driver's own steps.
struct modem final : Modem {
  std::string port;        // "/dev/" and the found device's name
  std::string deviceName;  // not used yet
  std::int32_t baudrate = 0;
  std::vector<char> inputBuf;  // receive buffer of every request
  std::optional<serial::Port> serialPort;
  bool isAvailable = false;
  std::int32_t powerKey = 0;
  std::optional<int> gpioLine;  // descriptor of a requested GPIO line; not used yet
  float speed = 0;
  float latitude_ns = 0;
  float latitude = 0;
  float longitude_we = 0;
  float longitude = 0;
  std::chrono::system_clock::time_point lastUpdateTime;

  error::Status Init() override;
  error::Status Connect() override;
  error::Status SearchPort(bool isSoft) override;
  error::Result<bool> Ping() override;

  // Opens the device at `path`; only called while none is open. Closing it
  // puts back the settings it had.
  error::Status connect(const std::string& path);
  // Closes the open device, if any; none is open afterwards, even when this fails.
  error::Status disconnect();
  // Sends `ms` and reads the reply once. The reply is a view of inputBuf,
  // valid until the next request.
  error::Result<std::string_view> makeSerialReq(std::string_view ms);

 private:
  error::Status probeAll(std::span<const std::string_view> names);
  error::Result<bool> probe(std::string_view name);
};

// A record with its starting values, held as a Modem.
std::unique_ptr<Modem> New();

}  // namespace modem
