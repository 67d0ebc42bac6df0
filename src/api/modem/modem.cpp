#include "modem.hpp"

#include "clock.hpp"
#include "command.hpp"
#include "log.hpp"
#include "syntax.hpp"

namespace modem {

using error::Error;
using error::Result;
using error::Status;

namespace {

constexpr std::int32_t kBaudrate = 115200;
constexpr std::size_t kInputBufSize = 128;
constexpr std::int32_t kPowerKey = 6;
// A silent port (the GPS port while GPS is off), or one whose output is
// suspended, must not hold the search for ever.
constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(2);
// `ls /dev` takes milliseconds; one that hangs must not hold the run.
constexpr std::chrono::milliseconds kListingTimeout = std::chrono::seconds(5);

constexpr std::string_view kPing = "AT\r\n";
constexpr std::string_view kModelQuery = "AT+CGMM\r\n";
constexpr std::string_view kModel = "SIMCOM_SIM7600E-H";

const std::vector<std::string>& knownPorts() {
  static const std::vector<std::string> names = {"ttyUSB1", "ttyUSB2", "ttyUSB3"};
  return names;
}

std::string devicePath(const std::string& name) { return "/dev/" + name; }

Result<std::vector<std::string>> listedPorts() {
  logging::print("Search for ports...");
  return command::captureOutput("ls", {"/dev"}, kListingTimeout)
      .context("execute ls command")
      .transform([](const std::string& listing) { return candidatesFromListing(listing); });
}

}  // namespace

std::unique_ptr<Modem> New() {
  auto record = std::make_unique<modem>();
  record->baudrate = kBaudrate;
  record->inputBuf.assign(kInputBufSize, 0);
  record->powerKey = kPowerKey;
  record->lastUpdateTime = wallclock::now();
  return record;
}

Status modem::connect(const std::string& path) {
  return serial::Port::open(path, baudrate).context("open port").transform([this](serial::Port opened) {
    serialPort = std::move(opened);
  });
}

Status modem::Connect() {
  Status opened = connect(port);
  if (opened.ok()) {
    // The port the program ends on keeps the line it was set up with.
    serialPort->keepLineSettings();
  }
  return opened;
}

Status modem::disconnect() {
  if (!serialPort) {
    return {};
  }
  serial::Port closing = std::move(*serialPort);
  serialPort.reset();
  return closing.close().context("close port");
}

Result<std::string_view> modem::makeSerialReq(std::string_view ms) {
  if (!serialPort) {
    return serial::closedPortError().context("serial port write");
  }
  if (Status written = serialPort->write(ms, kReplyTimeout); !written.ok()) {
    return written.error().context("serial port write");
  }
  return serialPort->read(inputBuf, kReplyTimeout).context("port read").transform([this](std::size_t count) {
    return std::string_view(inputBuf.data(), count);
  });
}

Result<bool> modem::Ping() {
  return makeSerialReq(kPing).context("make serial request").transform([](std::string_view reply) {
    return replyLineStartsWith(reply, "OK");
  });
}

Status modem::SearchPort(bool isSoft) {
  if (isSoft) {
    return probeAll(knownPorts());
  }
  const Result<std::vector<std::string>> listed = listedPorts();
  if (!listed.ok()) {
    return listed.error();
  }
  return probeAll(listed.value());
}

Status modem::probeAll(const std::vector<std::string>& names) {
  Status result;
  for (const std::string& name : names) {
    const Result<bool> found = probe(name);
    if (!found.ok()) {
      result = found.error();
      break;
    }
    if (found.value()) {
      break;
    }
  }
  // Every way out leaves no device open; this close can only fail late, and is ignored.
  if (serialPort) {
    (void)disconnect();
  }
  return result;
}

Result<bool> modem::probe(const std::string& name) {
  if (serialPort) {
    if (Status closed = disconnect(); !closed.ok()) {
      return closed.error().context("disconnect");
    }
  }
  logging::print("Checking port:  " + name);
  if (Status opened = connect(devicePath(name)); !opened.ok()) {
    return opened.error().context("connect");
  }
  const Result<bool> pinged = Ping();
  if (!pinged.ok()) {
    return pinged.error().context("ping error");
  }
  if (!pinged.value()) {
    return Error("modem does not ping");
  }
  const Result<std::string_view> model = makeSerialReq(kModelQuery);
  if (!model.ok()) {
    return model.error().context("make serial request");
  }
  if (!replyLineStartsWith(model.value(), kModel)) {
    return false;
  }
  logging::print("Found modem on port: " + name);
  port = devicePath(name);
  isAvailable = true;
  return true;
}

Status modem::Init() {
  if (Status soft = SearchPort(true); !soft.ok()) {
    return soft.error().context("soft port search");
  }
  if (port.empty()) {
    if (Status full = SearchPort(false); !full.ok()) {
      return full.error().context("not soft port search");
    }
  }
  if (port.empty()) {
    return Error("no port is detected");
  }
  return Connect().context("connect");
}

}  // namespace modem
