#include "syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace modem {
namespace {

TEST(ReplyLine, BeginsWithTheExpectedTextOnlyOnPieceOne) {
  struct Case {
    std::string_view reply;
    std::string_view prefix;
    bool expected;
  };
  const Case cases[] = {
      {"AT\r\r\nOK\r\n", "OK", true},  // echo on
      {"\r\nOK\r\n", "OK", true},      // echo off
      {"OK\r\n", "OK", false},         // piece 1 is empty
      {"\n", "OK", false},             // one byte
      {"AT\r", "OK", false},           // no line feed yet
      {"AT\r\r\nERROR\r\n", "OK", false},
      {"AT\r\r\nok\r\n", "OK", false},  // case matters
      {"\r\nOK", "OK", true},           // piece 1 need not end in a line feed
      {"AT+CGMM\r\r\nSIMCOM_SIM7600E-H\r\n\r\nOK\r\n", "SIMCOM_SIM7600E-H", true},
      {"\r\nSIMCOM_SIM7600E-H-V2\r\n", "SIMCOM_SIM7600E-H", true},  // suffix after the model
      {"\r\nSIMCOM_SIM7600E\r\n", "SIMCOM_SIM7600E-H", false},      // too short
      {"\r\nSIMCOM_SIM7600G-H\r\n", "SIMCOM_SIM7600E-H", false},
      {"\r\n\nSIMCOM_SIM7600E-H\r\n", "SIMCOM_SIM7600E-H", false},  // the model is on piece 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replyLineStartsWith(c.reply, c.prefix), c.expected) << testing::PrintToString(std::string(c.reply));
  }
}

TEST(Listing, KeepsTtyNamesLastListedFirst) {
  EXPECT_EQ(candidatesFromListing("TTY1\nnull\ntty\ntty0\nxtty0\nttyUSB1\nty\n\nvcs-tty\nttyUSB2\n"),
            (std::vector<std::string>{"ttyUSB2", "ttyUSB1", "tty0", "tty"}));
  EXPECT_EQ(candidatesFromListing("ttyS0"), (std::vector<std::string>{"ttyS0"}));
  EXPECT_TRUE(candidatesFromListing("null\nzero\n").empty());
  EXPECT_TRUE(candidatesFromListing("").empty());
}

}  // namespace
}  // namespace modem
