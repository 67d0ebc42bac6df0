#pragma once

#include <chrono>

namespace wallclock {

// The wall clock, read by clocks::read: libstdc++'s system_clock::now() of a
// 32-bit board's distribution may be built with a 32-bit time_t, and returns
// garbage once the clock is past 2038-01-19.
std::chrono::system_clock::time_point now();

}  // namespace wallclock
