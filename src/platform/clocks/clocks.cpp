#include "clocks.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace clocks {

namespace {

#ifdef __NR_clock_gettime64
// A 32-bit build with a 64-bit time_t. The C library reads a clock with the
// 64-bit call of Linux 5.1 and falls back to the 32-bit one where the kernel
// lacks it (ENOSYS); a container whose seccomp profile predates it refuses it
// (EPERM) instead, and there the 32-bit call is made here. Its time ends in
// 2038, as such a kernel's clock does.
struct Timespec32 {  // the kernel's old_timespec32
  std::int32_t tv_sec;
  std::int32_t tv_nsec;
};

void getTime(clockid_t clock, timespec& ts) {
  if (::clock_gettime(clock, &ts) == 0 || errno != EPERM) {
    return;
  }
  if (Timespec32 old{}; ::syscall(__NR_clock_gettime, clock, &old) == 0) {
    ts.tv_sec = old.tv_sec;
    ts.tv_nsec = old.tv_nsec;
  }
}
#else
void getTime(clockid_t clock, timespec& ts) { (void)::clock_gettime(clock, &ts); }
#endif

}  // namespace

std::chrono::nanoseconds read(clockid_t clock) {
  timespec ts{};
  getTime(clock, ts);  // the realtime and monotonic clocks fail on no kernel
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace clocks
