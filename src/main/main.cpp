#include "command.hpp"
#include "log.hpp"
#include "modem.hpp"
#include "process.hpp"
#include "serial.hpp"

namespace {

error::Status mainE() {
  // Static: the found device stays open until the process ends.
  static const std::unique_ptr<modem::Modem> device = modem::New();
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
  if (const error::Status result = mainE(); !result.ok()) {
    logging::print("MAIN finished with error: " + result.error().text());
  }
  logging::print("END");
  return 0;  // a failure is reported in the log, not in the status
}
