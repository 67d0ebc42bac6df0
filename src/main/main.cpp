#include "command.hpp"
#include "logging.hpp"
#include "modem.hpp"
#include "process.hpp"
#include "serial.hpp"

namespace {

// Builds the record into `device`, which the caller holds for the whole run,
// and starts the modem; the result is Init's, unchanged.
error::Status mainE(std::unique_ptr<modem::Modem>& device) {
  device = modem::New();
  return device->Init();
}

// Nothing the run started outlives it: the listing command is killed, the
// open port put back and closed.
void releaseOnSignal() {
  command::killRunningOnSignal();
  serial::releaseOpenPortOnSignal();
}

}  // namespace

int main() {
  process::prepare(releaseOnSignal);
  logging::print("VORN forever!!!");
  // The found device stays open until the process ends: the record goes after END.
  std::unique_ptr<modem::Modem> device;
  if (const error::Status result = mainE(device); !result.ok()) {
    logging::print("MAIN finished with error: " + result.error().text());
  }
  logging::print("END");
  return 0;  // a failure is reported in the log, not in the status
}
