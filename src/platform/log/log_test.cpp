#include "log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace logging {
namespace {

// Pins the local time zone for the test, so the expected text is fixed.
class LogInZone : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(LogInZone, LineHoldsZeroPaddedLocalDateAndTimeThenTheMessage) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* line;
  };
  const Case cases[] = {
      {2026, 1, 5, 7, 8, 9, "2026/01/05 07:08:09 Checking port:  ttyUSB1\n"},
      // Past 2038-01-19, where a 32-bit time_t ends; boards stay in the field that long.
      {2040, 6, 1, 12, 0, 0, "2040/06/01 12:00:00 Checking port:  ttyUSB1\n"},
  };
  for (const Case& c : cases) {
    std::tm when{};
    when.tm_year = c.year - 1900;
    when.tm_mon = c.month - 1;
    when.tm_mday = c.day;
    when.tm_hour = c.hour;
    when.tm_min = c.minute;
    when.tm_sec = c.second;
    const auto at = std::chrono::system_clock::from_time_t(::timegm(&when));
    EXPECT_EQ(formatLine(at, "Checking port:  ttyUSB1"), c.line);
  }
}

TEST_F(LogInZone, PrintWritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  print("END");
  const std::string written = testing::internal::GetCapturedStderr();
  ASSERT_EQ(written.size(), std::string("2026/01/05 07:08:09 END\n").size());
  EXPECT_EQ(written.substr(19), " END\n");
  EXPECT_EQ(written[4], '/');
  EXPECT_EQ(written[13], ':');
}

}  // namespace
}  // namespace logging
