#include "clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace wallclock {
namespace {

std::chrono::nanoseconds realtimeClock() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The same clock the C library reads, to the nanosecond; libstdc++'s own may
// not be (32-bit boards). Bracketed by that clock itself: time() would read
// the kernel's coarse second, which can lag a second boundary just crossed.
TEST(WallClock, ReadsTheSystemsRealtimeClock) {
  const std::chrono::nanoseconds before = realtimeClock();
  const std::chrono::nanoseconds read = now().time_since_epoch();
  const std::chrono::nanoseconds after = realtimeClock();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

}  // namespace
}  // namespace wallclock
