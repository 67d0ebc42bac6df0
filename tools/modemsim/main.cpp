// modemsim: plays a SIM7600E-H on a pseudo-terminal until SIGINT or SIGTERM.
// Prints the terminal's path on standard output; with --record FILE, writes
// every byte it received to FILE when it ends, and with --dialogue FILE both
// sides of the dialogue, readable. With --device PATH it plays on that
// existing terminal instead (the device side of a USB serial link).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "simulated_modem.hpp"

namespace {

std::atomic<bool> running{true};

void onSignal(int /*signal*/) { running = false; }

int usage() {
  std::cerr << "usage: modemsim [--echo-off] [--model NAME] [--silent] [--error] [--split]\n"
               "                [--long] [--hangup-on COMMAND] [--revoke-access-on COMMAND]\n"
               "                [--full] [--record FILE] [--dialogue FILE] [--device PATH]\n"
               "COMMAND: AT or AT+CGMM, the commands the modem answers\n";
  return 2;
}

// The commands that --hangup-on and --revoke-access-on can name: those answered.
bool known(const std::string& command) { return command == "AT" || command == "AT+CGMM"; }

// A usage error of its own, said before the usage.
int refuse(const std::string& why) {
  std::cerr << "modemsim: " << why << "\n";
  return usage();
}

// What the command line asks for.
struct Options {
  modemsim::Behaviour behaviour;
  std::string record;
  std::string dialogue;
  std::string device;
};

// The options of `argv`, or none on a usage error.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  modemsim::Behaviour& behaviour = options.behaviour;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--echo-off") {
      behaviour.echo = false;
    } else if (arg == "--model" && hasValue) {
      behaviour.model = argv[++i];
    } else if (arg == "--silent") {
      behaviour.silent = true;
    } else if (arg == "--error") {
      behaviour.error = true;
    } else if (arg == "--split") {
      behaviour.split = true;
    } else if (arg == "--long") {
      behaviour.longReply = true;
    } else if (arg == "--hangup-on" && hasValue) {
      behaviour.hangupOn = argv[++i];
    } else if (arg == "--revoke-access-on" && hasValue) {
      behaviour.revokeAccessOn = argv[++i];
    } else if (arg == "--full") {
      behaviour.full = true;
    } else if (arg == "--record" && hasValue) {
      options.record = argv[++i];
    } else if (arg == "--dialogue" && hasValue) {
      options.dialogue = argv[++i];
    } else if (arg == "--device" && hasValue) {
      options.device = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parse(argc, argv);
  if (!parsed) {
    return usage();
  }
  const auto& [behaviour, record, dialogue, device] = *parsed;

  for (const auto& [option, command] :
       {std::pair{"--hangup-on", behaviour.hangupOn}, std::pair{"--revoke-access-on", behaviour.revokeAccessOn}}) {
    if (!command.empty() && !known(command)) {
      return refuse("unknown command " + command + " for " + option + " (known: AT, AT+CGMM)");
    }
  }
  // An attached line is not the program's side: it cannot be hung up or made
  // root-only from here.
  if (!device.empty() && (!behaviour.hangupOn.empty() || !behaviour.revokeAccessOn.empty())) {
    return refuse("--hangup-on and --revoke-access-on need a pty of its own, not --device");
  }
  // Making the port root's alone is a chown only root may make.
  if (!behaviour.revokeAccessOn.empty() && ::geteuid() != 0) {
    return refuse("--revoke-access-on needs root: it makes the port root's alone");
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::optional<modemsim::SimulatedModem> modem;
  if (device.empty()) {
    modem.emplace(behaviour);
  } else {
    modem.emplace(behaviour, device);
  }
  std::cout << modem->devicePath() << std::endl;
  modem->serve(running);

  if (!record.empty()) {
    std::ofstream(record, std::ios::binary) << modem->received();
  }
  if (!dialogue.empty()) {
    std::ofstream(dialogue) << modem->dialogue();
  }
  return 0;
}
