#include "error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace error {
namespace {

TEST(Error, ChainJoinsEveryContextDownToTheInnermostCause) {
  const Error chain("soft port search", Error("connect", Error("open port", Error("Serial port busy"))));
  EXPECT_EQ(chain.text(), "soft port search: connect: open port: Serial port busy");
  EXPECT_EQ(chain.message(), "soft port search");
  ASSERT_NE(chain.cause(), nullptr);
  EXPECT_EQ(chain.cause()->text(), "connect: open port: Serial port busy");
  EXPECT_EQ(Error("modem does not ping").cause(), nullptr);
}

TEST(Error, SystemTextsHaveTheirFirstLetterLowered) {
  EXPECT_EQ(systemError(ENOENT).text(), "no such file or directory");
  EXPECT_EQ(systemError(ENOTTY).text(), "inappropriate ioctl for device");
  EXPECT_EQ(systemError(EIO).text(), "input/output error");
}

TEST(Result, HoldsEitherAValueOrAnError) {
  const Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(Result<int>(7).value(), 7);
  const Result<int> failed = Error("port read", Error("Port has been closed"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "port read: Port has been closed");

  EXPECT_TRUE(Status().ok());
  const Status stopped = Error("no port is detected");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(), "no port is detected");
}

}  // namespace
}  // namespace error
