#pragma once

#include <chrono>
#include <ctime>

// The kernel's clocks, as every kernel a board may run serves them
// (clocks.cpp): std::chrono's own, in the 32-bit boards' C++ library, read
// no time where the kernel refuses its 64-bit time calls. Sleeps and waits
// need nothing of the kind: for a time that fits in 32 bits the C library
// makes the 32-bit call itself.
namespace clocks {

// The time on `clock` (CLOCK_REALTIME, CLOCK_MONOTONIC) since its epoch.
std::chrono::nanoseconds read(clockid_t clock);

// The monotonic clock, for the bounds of waits.
struct Steady {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Steady>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(read(CLOCK_MONOTONIC)); }
};

}  // namespace clocks
