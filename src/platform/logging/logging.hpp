#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace logging {

// "YYYY/MM/DD hh:mm:ss message\n", in local time.
std::string formatLine(std::chrono::system_clock::time_point when, std::string_view message);

// Writes `message` as one time-stamped line on standard error.
void print(std::string_view message);

}  // namespace logging
