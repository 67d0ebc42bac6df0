#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "error.hpp"

namespace command {

// Runs `program`, found through the command search path, with `args` and
// waits for it. It gets an environment of PATH alone, standard input and
// error output on /dev/null, default signal dispositions and an empty signal
// mask, so that nothing of the caller's state changes what it prints. Returns
// everything it wrote to its standard output. Fails when it cannot be started
// ("ls: not found in the command search path"), ends with a failure ("ls
// exited with status 2"), or has not ended and closed its output within
// `timeout` ("ls did not end within 5s"); it is then killed with whatever it
// started, and reaped. The caller's SIGCHLD disposition is as it was after.
// The caller's standard descriptors may be closed.
error::Result<std::string> captureOutput(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout);

// For a handler of a terminating signal, async-signal-safe: kills the command
// that runs now, with whatever it started (its process group is its own, so
// a terminal's ^C does not reach it).
void killRunningOnSignal();

}  // namespace command
