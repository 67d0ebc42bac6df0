#include "modem.hpp"

#include <algorithm>

#include "command.hpp"
#include "log.hpp"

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
  const Result<std::string> listing = command::captureOutput("ls", {"/dev"}, kListingTimeout);
  if (!listing) {
    return Error("execute ls command", listing.error());
  }
  return candidatesFromListing(listing.value());
}

}  // namespace

std::unique_ptr<Modem> New() {
  auto record = std::make_unique<modem>();
  record->baudrate = kBaudrate;
  record->inputBuf.assign(kInputBufSize, 0);
  record->powerKey = kPowerKey;
  record->lastUpdateTime = std::chrono::system_clock::now();
  return record;
}

bool replyLineStartsWith(std::string_view reply, std::string_view prefix) {
  if (reply.size() <= 1) {
    return false;
  }
  const std::size_t firstFeed = reply.find('\n');
  if (firstFeed == std::string_view::npos) {
    return false;
  }
  std::string_view line = reply.substr(firstFeed + 1);
  line = line.substr(0, line.find('\n'));
  return line.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> candidatesFromListing(std::string_view listing) {
  std::vector<std::string> names;
  while (!listing.empty()) {
    const std::size_t end = std::min(listing.find('\n'), listing.size());
    const std::string_view name = listing.substr(0, end);
    if (name.substr(0, 3) == "tty") {
      names.emplace_back(name);
    }
    listing.remove_prefix(std::min(end + 1, listing.size()));
  }
  std::reverse(names.begin(), names.end());
  return names;
}

Status modem::connect(const std::string& path) {
  Result<serial::Port> opened = serial::Port::open(path, baudrate);
  if (!opened) {
    return Error("open port", opened.error());
  }
  serialPort = std::move(opened).value();
  return {};
}

Status modem::Connect() {
  Status opened = connect(port);
  if (opened) {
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
  if (Status closed = closing.close(); !closed) {
    return Error("close port", closed.error());
  }
  return {};
}

Result<std::string_view> modem::makeSerialReq(std::string_view ms) {
  if (!serialPort) {
    return Error("serial port write", serial::closedPortError());
  }
  // The count written is not checked: AT commands are far below any device's queue.
  if (const Result<std::size_t> written = serialPort->write(ms, kReplyTimeout); !written) {
    return Error("serial port write", written.error());
  }
  const Result<std::size_t> count = serialPort->read(inputBuf, kReplyTimeout);
  if (!count) {
    return Error("port read", count.error());
  }
  return std::string_view(inputBuf.data(), count.value());
}

Result<bool> modem::Ping() {
  const Result<std::string_view> reply = makeSerialReq(kPing);
  if (!reply) {
    return Error("make serial request", reply.error());
  }
  return replyLineStartsWith(reply.value(), "OK");
}

Status modem::SearchPort(bool isSoft) {
  if (isSoft) {
    return probeAll(knownPorts());
  }
  const Result<std::vector<std::string>> listed = listedPorts();
  if (!listed) {
    return listed.error();
  }
  return probeAll(listed.value());
}

Status modem::probeAll(const std::vector<std::string>& names) {
  Status result;
  for (const std::string& name : names) {
    const Result<bool> found = probe(name);
    if (!found) {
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
    if (Status closed = disconnect(); !closed) {
      return Error("disconnect", closed.error());
    }
  }
  logging::print("Checking port:  " + name);
  if (Status opened = connect(devicePath(name)); !opened) {
    return Error("connect", opened.error());
  }
  const Result<bool> pinged = Ping();
  if (!pinged) {
    return Error("ping error", pinged.error());
  }
  if (!pinged.value()) {
    return Error("modem does not ping");
  }
  const Result<std::string_view> model = makeSerialReq(kModelQuery);
  if (!model) {
    return Error("make serial request", model.error());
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
  if (Status soft = SearchPort(true); !soft) {
    return Error("soft port search", soft.error());
  }
  if (port.empty()) {
    if (Status full = SearchPort(false); !full) {
      return Error("not soft port search", full.error());
    }
  }
  if (port.empty()) {
    return Error("no port is detected");
  }
  if (Status opened = Connect(); !opened) {
    return Error("connect", opened.error());
  }
  return {};
}

}  // namespace modem
