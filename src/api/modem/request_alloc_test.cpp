// A request on an open device allocates nothing: the receive buffer comes with
// the record and is reused. This binary replaces the global allocation
// functions to count what the test's own thread allocates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "modem.hpp"
#include "result_matchers.hpp"
#include "simulated_modem.hpp"
#include "syntax.hpp"

namespace {

using testsupport::IsOk;

// Per thread: the simulator answers on a thread of its own and may allocate.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;

void* tryAllocate(std::size_t size) noexcept {
  if (tCounting) {
    ++tAllocations;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size) {
  if (void* block = tryAllocate(size)) {
    return block;
  }
  throw std::bad_alloc();
}

// How many allocations `body` made on this thread.
template <typename Body>
long allocationsDuring(Body&& body) {
  tAllocations = 0;
  tCounting = true;
  body();
  tCounting = false;
  return tAllocations;
}

}  // namespace

// Every form without an alignment, the nothrow ones too: the library may take
// a block from one and give it back through another (libstdc++ 14's
// std::stable_sort takes its buffer from the nothrow new and frees it through
// the sized delete), and both must be malloc's.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept { return tryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept { return tryAllocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }

namespace modem {
namespace {

TEST(Allocations, TheCounterSeesAnAllocation) {
  std::unique_ptr<int> held;
  EXPECT_EQ(allocationsDuring([&] { held = std::make_unique<int>(1); }), 1);
}

TEST(Allocations, NoneInARequestOnAnOpenDevice) {
  modemsim::SimulatedModem sim;
  sim.start();
  const std::unique_ptr<Modem> held = New();
  auto& record = dynamic_cast<modem&>(*held);
  ASSERT_TRUE(record.connect(sim.devicePath()).ok());
  const char* const buffer = record.inputBuf.data();

  error::Result<std::string_view> reply = std::string_view();
  EXPECT_EQ(allocationsDuring([&] { reply = record.makeSerialReq("AT\r\n"); }), 0);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply.value(), "AT\r\r\nOK\r\n");
  EXPECT_EQ(reply.value().data(), buffer);

  error::Result<bool> pinged = false;
  EXPECT_EQ(allocationsDuring([&] { pinged = held->Ping(); }), 0);
  ASSERT_THAT(pinged, IsOk());
  EXPECT_TRUE(pinged.value());

  EXPECT_EQ(allocationsDuring([&] { reply = record.makeSerialReq("AT+CGMM\r\n"); }), 0);
  ASSERT_THAT(reply, IsOk());
  EXPECT_TRUE(replyLineStartsWith(reply.value(), "SIMCOM_SIM7600E-H")) << reply.value();
  EXPECT_EQ(record.inputBuf.data(), buffer);
}

}  // namespace
}  // namespace modem
