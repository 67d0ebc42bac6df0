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
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  const auto at = std::chrono::system_clock::from_time_t(::timegm(&when));
  EXPECT_EQ(formatLine(at, "Checking port:  ttyUSB1"), "2026/01/05 07:08:09 Checking port:  ttyUSB1\n");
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
