#pragma once

#include <string>
#include <vector>

#include "error.hpp"

namespace command {

// Runs `program`, found through the command search path, with `args` and
// waits for it. Returns everything it wrote to its standard output; its error
// output is discarded. Fails when it cannot be started ("ls: not found in the
// command search path") or ends with a failure ("ls exited with status 2").
error::Result<std::string> captureOutput(const std::string& program, const std::vector<std::string>& args);

}  // namespace command
