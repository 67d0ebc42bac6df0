/*
 * Finds a modem among the serial devices, keeps its port open and exchanges single requests with
 * it. Init runs SearchPort on the known names, then on the listing if no port was recorded, and
 * finally reopens the recorded port through Connect. Each probe goes connect, Ping, model query; a
 * match writes port, which the later steps read. Requests share one serialPort and one inputBuf,
 * so they must run one at a time on an open port.
 */
#include "modem.hpp"

#include <array>

#include "command.hpp"
#include "logging.hpp"
#include "syntax.hpp"
#include "wallclock.hpp"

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

constexpr std::array<std::string_view, 3> kKnownPorts = {"ttyUSB1", "ttyUSB2", "ttyUSB3"};

std::string devicePath(std::string_view name) { return std::string("/dev/").append(name); }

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
    // Runs only when the open succeeded, so a failed open leaves serialPort as it was.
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
  // A moved-from optional still holds a value, so the reset is what marks the port as closed.
  // Doing both before close() keeps that true when close() fails.
  serial::Port closing = std::move(*serialPort);
  serialPort.reset();
  return closing.close().context("close port");
}

Result<std::string_view> modem::makeSerialReq(std::string_view ms) {
  if (!serialPort) {
    return serial::closedPortError().context("serial port write");
  }
  RETURN_IF_ERROR(serialPort->write(ms, kReplyTimeout), "serial port write");
  // A single read takes what has arrived, at most the 128 bytes of inputBuf; the rest of a longer
  // reply is left for the next request's read.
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
    return probeAll(kKnownPorts);
  }
  ASSIGN_OR_RETURN(const std::vector<std::string> listed, listedPorts());
  // The views point into listed, which outlives the call.
  return probeAll(std::vector<std::string_view>(listed.begin(), listed.end()));
}

Status modem::probeAll(std::span<const std::string_view> names) {
  Status result;
  for (const std::string_view name : names) {
    // Only a false moves on to the next name; a match or the first error ends the loop, and the
    // error becomes the result.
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

Result<bool> modem::probe(std::string_view name) {
  if (serialPort) {
    RETURN_IF_ERROR(disconnect(), "disconnect");
  }
  logging::print(std::string("Checking port:  ").append(name));
  RETURN_IF_ERROR(connect(devicePath(name)), "connect");
  ASSIGN_OR_RETURN(const bool pinged, Ping(), "ping error");
  if (!pinged) {
    return Error("modem does not ping");
  }
  // Ping's reply is already reduced to a bool here, so this request may overwrite inputBuf.
  ASSIGN_OR_RETURN(const std::string_view model, makeSerialReq(kModelQuery), "make serial request");
  if (!replyLineStartsWith(model, kModel)) {
    // The device stays open here; the next probe or the end of probeAll closes it.
    return false;
  }
  logging::print(std::string("Found modem on port: ").append(name));
  port = devicePath(name);
  isAvailable = true;
  return true;
}

Status modem::Init() {
  RETURN_IF_ERROR(SearchPort(true), "soft port search");
  // A search that succeeds may have found nothing, so an empty port is the test for that.
  if (port.empty()) {
    RETURN_IF_ERROR(SearchPort(false), "not soft port search");
  }
  if (port.empty()) {
    return Error("no port is detected");
  }
  return Connect().context("connect");
}

}  // namespace modem
