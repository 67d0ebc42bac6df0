#include "clocks.hpp"

#include <gtest/gtest.h>

namespace clocks {
namespace {

std::chrono::nanoseconds libraryReading(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Each clock to the nanosecond, bracketed by two readings of the C library's.
// The 32-bit call where the 64-bit one is refused, which only the 32-bit
// build makes and qemu-user cannot filter, is the board test's old-kernel mode.
TEST(Clocks, ReadTheKernelsClocks) {
  for (const clockid_t clock : {CLOCK_REALTIME, CLOCK_MONOTONIC}) {
    const std::chrono::nanoseconds before = libraryReading(clock);
    const std::chrono::nanoseconds reading = clock == CLOCK_MONOTONIC ? Steady::now().time_since_epoch() : read(clock);
    const std::chrono::nanoseconds after = libraryReading(clock);
    EXPECT_LE(before, reading) << "clock " << clock;
    EXPECT_LE(reading, after) << "clock " << clock;
  }
}

}  // namespace
}  // namespace clocks
