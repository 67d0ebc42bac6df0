#include "wallclock.hpp"

#include <ctime>

namespace wallclock {

// On 32-bit ARM the build asks for glibc's 64-bit time_t (_TIME_BITS=64).
static_assert(sizeof(std::time_t) >= 8, "a 32-bit time_t ends in 2038");

std::chrono::system_clock::time_point now() {
  timespec ts{};
  // With a 64-bit time_t the realtime clock cannot fail.
  (void)::clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace wallclock
