#include "wallclock.hpp"

#include <ctime>

#include "clocks.hpp"

namespace wallclock {

// On 32-bit ARM the build asks for glibc's 64-bit time_t (_TIME_BITS=64).
static_assert(sizeof(std::time_t) >= 8, "a 32-bit time_t ends in 2038");

std::chrono::system_clock::time_point now() {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(clocks::read(CLOCK_REALTIME)));
}

}  // namespace wallclock
