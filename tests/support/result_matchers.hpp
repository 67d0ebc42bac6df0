#pragma once

// GoogleTest matchers for error::Result and error::Status: a test of a failure
// fails cleanly, saying what the call gave, where the call succeeded.
//   EXPECT_THAT(port.read(buffer, 150ms), FailsWith("no reply within 150ms"));
//   ASSERT_THAT(Port::open(path, 115200), IsOk());
//   EXPECT_THAT(captureOutput("env", {}, 5s), HasValue("PATH=/bin\n"));
#include <gmock/gmock.h>

#include <string>

#include "error.hpp"

namespace testsupport {

MATCHER(IsOk, negation ? "fails" : "succeeds") {
  if (!arg.ok()) {
    *result_listener << "fails with \"" << arg.error().text() << '"';
  }
  return arg.ok();
}

MATCHER_P(FailsWith, text, std::string(negation ? "does not fail" : "fails") + " with \"" + std::string(text) + '"') {
  if (arg.ok()) {
    *result_listener << "succeeds";
    return false;
  }
  *result_listener << "fails with \"" << arg.error().text() << '"';
  return arg.error().text() == text;
}

MATCHER_P(HasValue, expected, std::string(negation ? "does not hold " : "holds ") + testing::PrintToString(expected)) {
  if (!arg.ok()) {
    *result_listener << "fails with \"" << arg.error().text() << '"';
    return false;
  }
  *result_listener << "holds " << testing::PrintToString(arg.value());
  return arg.value() == expected;
}

}  // namespace testsupport
