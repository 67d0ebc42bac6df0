/*
 * Checks how an error keeps its text and causes as it is wrapped, transformed or returned early,
 * and that a result gives out only what it holds. The cases go from bare errors through Result and
 * Status to the macros, which checkAll() runs in a real function because they return from their
 * caller. Static assertions cover what must not compile, and death tests the reads that abort.
 */
#include "error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <type_traits>

#include "result_matchers.hpp"

namespace error {
namespace {

using testsupport::FailsWith;

TEST(Error, ChainJoinsEveryContextDownToTheInnermostCause) {
  // Each context() wraps what came before it, so the last one added is the outermost and comes
  // first in text().
  const Error chain = Error("Serial port busy").context("open port").context("connect").context("soft port search");
  EXPECT_EQ(chain.text(), "soft port search: connect: open port: Serial port busy");
  EXPECT_EQ(chain.message(), "soft port search");
  ASSERT_NE(chain.cause(), nullptr);
  EXPECT_EQ(chain.cause()->text(), "connect: open port: Serial port busy");
  EXPECT_EQ(Error("modem does not ping").cause(), nullptr);
}

TEST(Error, SystemErrorsReadAsTheSystemsTextInLowerCase) {
  EXPECT_EQ(systemError(ENOENT).text(), "no such file or directory");
  EXPECT_EQ(systemError(ENOTTY).text(), "inappropriate ioctl for device");
  EXPECT_EQ(systemError(EIO).text(), "input/output error");
  EXPECT_EQ(systemError(EIO).context("port read").text(), "port read: input/output error");
}

TEST(Error, DurationsReadAsTheBoundsInTheTexts) {
  // Seconds convert to milliseconds on the call: 2000 divides by 1000 and gives "2s", while 150
  // leaves a remainder and stays in ms.
  EXPECT_EQ(durationText(std::chrono::seconds(2)), "2s");
  EXPECT_EQ(durationText(std::chrono::milliseconds(150)), "150ms");
  EXPECT_EQ(durationText(std::chrono::milliseconds(5000)), "5s");
}

// Only a T is a success: what merely converts to one does not compile, so
// `return "modem does not ping";` cannot become a Result<bool> holding true.
static_assert(std::is_convertible_v<bool, Result<bool>> && std::is_convertible_v<Error, Result<bool>>);
// The array of 20 is the type of the literal "modem does not ping": 19 characters and the closing
// NUL.
static_assert(!std::is_convertible_v<const char (&)[20], Result<bool>> &&
              !std::is_convertible_v<const char*, Result<bool>>);
static_assert(!std::is_convertible_v<void*, Result<bool>> && !std::is_convertible_v<int, Result<bool>>);
// Being constructible also covers the explicit form, Result<bool>(0), which convertibility does
// not ask about.
static_assert(!std::is_constructible_v<Result<bool>, const char*> && !std::is_constructible_v<Result<bool>, int>);
static_assert(!std::is_convertible_v<int, Result<std::size_t>> &&
              !std::is_convertible_v<const char*, Result<std::string>>);
static_assert(std::is_convertible_v<std::string, Result<std::string>>);

TEST(Result, HoldsEitherAValueOrAnErrorAndAddsContextOnlyToAnError) {
  EXPECT_EQ(Result<int>(7).context("unused").value(), 7);
  const Result<int> failed = Result<int>(Error("Port has been closed")).context("port read");
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed, FailsWith("port read: Port has been closed"));

  EXPECT_TRUE(Status().context("unused").ok());
  const Status stopped = Status(Error("no port is detected")).context("init");
  ASSERT_FALSE(stopped.ok());
  EXPECT_THAT(stopped, FailsWith("init: no port is detected"));
}

TEST(Result, TransformMapsAValueAndPassesAnErrorOn) {
  const auto length = [](const std::string& text) { return text.size(); };
  EXPECT_EQ(Result<std::string>(std::string("ttyUSB1")).transform(length).value(), 7U);
  // The callable is not run on a failure; the error is copied into a Result of the callable's
  // return type.
  EXPECT_THAT(Result<std::string>(Error("ls exited with status 2")).transform(length),
              FailsWith("ls exited with status 2"));

  int seen = 0;
  // The lambda returns nothing, so transform() yields a Status.
  const Status stored = Result<int>(5).transform([&](int value) { seen = value; });
  EXPECT_TRUE(stored.ok());
  EXPECT_EQ(seen, 5);
  EXPECT_FALSE(Result<int>(Error("busy")).transform([&](int value) { seen = value + 1; }).ok());
  EXPECT_EQ(seen, 5);
}

// In every build, release included: a test that reads the error of a success
// must fail, not read through a null pointer.
TEST(ResultDeathTest, ReadingWhatItDoesNotHoldEndsTheProgramAndSaysWhat) {
  // The pattern is a regular expression matched against the dying child's standard error, hence
  // the escaped parentheses.
  EXPECT_DEATH((void)Result<int>(Error("busy")).value(), "value\\(\\) of a failed Result \\(it holds \"busy\"\\)");
  EXPECT_DEATH((void)Result<int>(3).error(), "error\\(\\) of a successful Result");
  EXPECT_DEATH((void)Status().error(), "error\\(\\) of a successful Status");
}

// The one-line forms of passing an error up.
Status checkAll(const Status& first, const Result<int>& second, int& seen) {
  RETURN_IF_ERROR(first, "first");
  // Without a context the error goes up unchanged. The macro moves from its own copy, so `second`
  // may be const.
  ASSIGN_OR_RETURN(const int value, second);
  seen = value;
  return {};
}

TEST(Result, PassingUpReturnsTheErrorWithItsContextOrGoesOn) {
  int seen = 0;
  EXPECT_THAT(checkAll(Error("busy"), 1, seen), FailsWith("first: busy"));
  EXPECT_THAT(checkAll({}, Error("no reply"), seen), FailsWith("no reply"));
  // Still 0 after both failures: the first call returned before it looked at the 1.
  EXPECT_EQ(seen, 0);
  EXPECT_TRUE(checkAll({}, 4, seen).ok());
  EXPECT_EQ(seen, 4);
}

}  // namespace
}  // namespace error
