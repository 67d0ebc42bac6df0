#include "command.hpp"

#include <gtest/gtest.h>

namespace command {
namespace {

using namespace std::chrono_literals;

TEST(CaptureOutput, ReturnsStandardOutputAndDropsErrorOutput) {
  const auto output = captureOutput("sh", {"-c", "printf 'one\\ntwo\\n'; echo noise >&2"}, 5s);
  ASSERT_TRUE(output.ok()) << output.error().text();
  EXPECT_EQ(output.value(), "one\ntwo\n");
}

TEST(CaptureOutput, TakesOutputLargerThanThePipeHolds) {
  const auto output = captureOutput("head", {"-c", "300000", "/dev/zero"}, 5s);
  ASSERT_TRUE(output.ok()) << output.error().text();
  EXPECT_EQ(output.value().size(), 300000U);
}

TEST(CaptureOutput, ReportsWhyTheCommandFailed) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {"no-such-command-here", {}, "no-such-command-here: not found in the command search path"},
      {"sh", {"-c", "exit 2"}, "sh exited with status 2"},
      {"sh", {"-c", "kill -9 $$"}, "sh killed by signal 9"},
  };
  for (const Case& c : cases) {
    const auto output = captureOutput(c.program, c.args, 5s);
    ASSERT_FALSE(output.ok()) << c.program;
    EXPECT_EQ(output.error().text(), c.text);
  }
}

}  // namespace
}  // namespace command
