#include "wallclock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace wallclock {
namespace {

std::chrono::nanoseconds realtimeClock() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The realtime clock as clock_gettime reads it, to the nanosecond, bracketed
// by two readings of that clock itself (time() would read the kernel's
// coarse second, which can lag a second boundary just crossed). This cannot
// tell clock_gettime from libstdc++'s system_clock::now(), which reads the
// same clock here: that the stamps stay true past 2038 on a 32-bit board,
// where the two part, is the board test's past_2038 case.
TEST(WallClock, ReadsTheSystemsRealtimeClock) {
  const std::chrono::nanoseconds before = realtimeClock();
  const std::chrono::nanoseconds read = now().time_since_epoch();
  const std::chrono::nanoseconds after = realtimeClock();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

}  // namespace
}  // namespace wallclock
