#include "clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace wallclock {
namespace {

// The same clock the C library reads; libstdc++'s own may not be (32-bit boards).
TEST(WallClock, ReadsTheSystemsRealtimeClock) {
  const std::time_t before = std::time(nullptr);
  const std::time_t read = std::chrono::system_clock::to_time_t(now());
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

}  // namespace
}  // namespace wallclock
