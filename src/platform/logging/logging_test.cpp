#include "logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace logging {
namespace {

// Pins the local time zone for the test, so the expected text is fixed. The
// zones are POSIX rules, which need no time-zone files: "XYZ-5:45" is 5 h
// 45 min east of UTC, "XYZ+10" 10 h west. Far from UTC, as stamps in UTC
// would pass in a UTC zone.
class LogInZone : public ::testing::Test {
 protected:
  static void inZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return std::chrono::system_clock::from_time_t(::timegm(&when));
}

TEST_F(LogInZone, LineHoldsZeroPaddedLocalDateAndTimeThenTheMessage) {
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point at;
    const char* line;
  };
  const Case cases[] = {
      {"UTC", utc(2026, 1, 5, 7, 8, 9), "2026/01/05 07:08:09 Checking port:  ttyUSB1\n"},
      {"XYZ-5:45", utc(2026, 1, 5, 7, 8, 9), "2026/01/05 12:53:09 Checking port:  ttyUSB1\n"},
      // The local date is a day behind UTC's, and a year.
      {"XYZ+10", utc(2026, 1, 1, 3, 0, 0), "2025/12/31 17:00:00 Checking port:  ttyUSB1\n"},
      // Past 2038-01-19, where a 32-bit time_t ends; boards stay in the field that long.
      {"UTC", utc(2040, 6, 1, 12, 0, 0), "2040/06/01 12:00:00 Checking port:  ttyUSB1\n"},
      {"XYZ-5:45", utc(2040, 6, 1, 20, 30, 0), "2040/06/02 02:15:00 Checking port:  ttyUSB1\n"},
  };
  for (const Case& c : cases) {
    inZone(c.zone);
    EXPECT_EQ(formatLine(c.at, "Checking port:  ttyUSB1"), c.line) << c.zone;
  }
}

// The stamp of a printed line, read back as UTC, is the local time of now.
TEST_F(LogInZone, PrintWritesOneLocalTimeLineToStandardError) {
  inZone("XYZ-5:45");
  const auto printedAt = std::chrono::system_clock::now();
  testing::internal::CaptureStderr();
  print("END");
  const std::string written = testing::internal::GetCapturedStderr();
  ASSERT_EQ(written.size(), std::string("2026/01/05 07:08:09 END\n").size());
  EXPECT_EQ(written.substr(19), " END\n");
  std::tm stamp{};
  ASSERT_NE(::strptime(written.c_str(), "%Y/%m/%d %H:%M:%S", &stamp), nullptr) << written;
  const auto stampAsUtc = std::chrono::system_clock::from_time_t(::timegm(&stamp));
  const auto offset = std::chrono::duration_cast<std::chrono::seconds>(stampAsUtc - printedAt);
  constexpr std::chrono::seconds kEastOfUtc = std::chrono::hours(5) + std::chrono::minutes(45);
  EXPECT_GE(offset, kEastOfUtc - std::chrono::seconds(2)) << written;
  EXPECT_LE(offset, kEastOfUtc + std::chrono::seconds(1)) << written;
}

}  // namespace
}  // namespace logging
