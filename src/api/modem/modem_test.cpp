/*
 * Checks the modem record against a simulated modem reached through a device path, and without one
 * for the starting values and the missing-port failures. The Connected fixture pairs one record
 * with a simulator that connectTo replaces, so a test can go through several behaviours if it
 * disconnects between them. Failures are compared down to the error text, which pins the order of
 * the context prefixes, and open descriptors are counted through /proc/self/fd.
 */
#include "modem.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "result_matchers.hpp"
#include "simulated_modem.hpp"
#include "wallclock.hpp"

namespace modem {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

using modemsim::Behaviour;
using modemsim::SimulatedModem;

// Tests need the fields and lower-case steps that Modem does not offer; the reference cast throws
// std::bad_cast if the object is of another type.
modem& recordOf(const std::unique_ptr<Modem>& held) { return dynamic_cast<modem&>(*held); }

// How many of this process's descriptors are open on `path`.
int descriptorsOn(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    // The error_code overload returns an empty path instead of throwing when an entry cannot be
    // read, so that entry just does not match.
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
      ++count;
    }
  }
  return count;
}

TEST(New, BuildsTheRecordWithItsStartingValues) {
  const auto before = wallclock::now();
  const std::unique_ptr<Modem> held = New();
  const modem& record = recordOf(held);
  EXPECT_TRUE(record.port.empty());
  EXPECT_TRUE(record.deviceName.empty());
  EXPECT_EQ(record.baudrate, 115200);
  EXPECT_EQ(record.inputBuf, std::vector<char>(128, 0));
  EXPECT_FALSE(record.serialPort.has_value());
  EXPECT_FALSE(record.isAvailable);
  EXPECT_EQ(record.powerKey, 6);
  EXPECT_FALSE(record.gpioLine.has_value());
  EXPECT_EQ(record.speed, 0.0F);
  EXPECT_EQ(record.latitude_ns, 0.0F);
  EXPECT_EQ(record.latitude, 0.0F);
  EXPECT_EQ(record.longitude_we, 0.0F);
  EXPECT_EQ(record.longitude, 0.0F);
  EXPECT_GE(record.lastUpdateTime, before);
  EXPECT_LE(record.lastUpdateTime, wallclock::now());
}

// A record connected to a simulated modem that serves on its own thread.
class Connected : public ::testing::Test {
 protected:
  void connectTo(Behaviour behaviour) {
    sim_ = std::make_unique<SimulatedModem>(std::move(behaviour));
    sim_->start();
    const error::Status opened = record().connect(sim_->devicePath());
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_THAT(opened, IsOk());
  }
  modem& record() { return recordOf(held_); }

  // Members are destroyed in reverse order, so the simulator goes before the record that may still
  // have its device open.
  std::unique_ptr<Modem> held_ = New();
  std::unique_ptr<SimulatedModem> sim_;
};

TEST_F(Connected, PingTellsWhetherTheModemAnswersOkOrWhyItCouldNotTell) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string outcome;  // "true", "false" or the error's text
  };
  const Case cases[] = {
      {"echo on", {}, "true"},
      {"echo off", {.echo = false}, "true"},
      {"ERROR", {.error = true}, "false"},
      {"reply in two writes", {.split = true}, "false"},  // one read sees only the echo
      {"silent", {.silent = true}, "make serial request: port read: no reply within 2s"},
      {"hang-up", {.hangupOn = "AT"}, "make serial request: port read: Port has been closed"},
  };
  for (const Case& c : cases) {
    connectTo(c.behaviour);
    const error::Result<bool> pinged = held_->Ping();
    // The error text reads outermost step first: in the silent case Ping adds "make serial
    // request", makeSerialReq adds "port read", and the 2s is kReplyTimeout.
    EXPECT_EQ(pinged.ok() ? (pinged.value() ? "true" : "false") : pinged.error().text(), c.outcome) << c.name;
    EXPECT_EQ(sim_->received(), "AT\r\n") << c.name;
    ASSERT_TRUE(record().disconnect().ok());
  }
}

TEST_F(Connected, ReplyBeyondTheBufferIsReadByTheNextRequest) {
  connectTo({.longReply = true});
  // Copied into a string because the reply is a view of inputBuf, which the next request
  // overwrites.
  const std::string first(record().makeSerialReq("AT\r\n").value());
  ASSERT_EQ(first.size(), 128U);
  EXPECT_TRUE(first.starts_with("AT\r\r\nOK\r\n\r\n+INFO: xxx")) << first;

  const std::string second(record().makeSerialReq("AT+CGMM\r\n").value());
  EXPECT_TRUE(second.starts_with("xxxx")) << second;
  EXPECT_EQ(second.find("AT\r"), std::string::npos) << second;
}

TEST_F(Connected, DisconnectLeavesNoDeviceOpenAndConnectOpensAFreshOne) {
  connectTo({});
  // The links in /proc/self/fd show resolved paths, so the comparison needs the canonical one.
  const std::string path = std::filesystem::canonical(sim_->devicePath());
  EXPECT_EQ(descriptorsOn(path), 2);  // ours and the simulator's own hold
  ASSERT_TRUE(record().disconnect().ok());
  EXPECT_FALSE(record().serialPort.has_value());
  EXPECT_EQ(descriptorsOn(path), 1);

  ASSERT_TRUE(record().connect(path).ok());
  EXPECT_TRUE(held_->Ping().value());
}

TEST(Request, WithoutAnOpenDeviceFailsInsteadOfTouchingOne) {
  const std::unique_ptr<Modem> held = New();
  EXPECT_THAT(recordOf(held).makeSerialReq("AT\r\n"), FailsWith("serial port write: Port has been closed"));
  EXPECT_TRUE(recordOf(held).disconnect().ok());
}

TEST(Connect, FailureLeavesNoDeviceAndSaysWhy) {
  const std::unique_ptr<Modem> held = New();
  modem& record = recordOf(held);
  // Set by hand because Connect takes its path from port, which otherwise only a matching probe
  // fills.
  record.port = "/dev/no-such-modem";
  const error::Status opened = held->Connect();
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened, FailsWith("open port: no such file or directory"));
  EXPECT_FALSE(record.serialPort.has_value());
}

}  // namespace
}  // namespace modem
