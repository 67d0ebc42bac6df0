// wall_clock [SECONDS]: prints the wall clock as seconds since the epoch, or
// sets it. Built with a 64-bit time_t, unlike the guest's busybox `date`,
// which reads 1970 once the clock is past 2038-01-19.
#include <cstdio>
#include <cstdlib>
#include <ctime>

static_assert(sizeof(std::time_t) >= 8, "a 32-bit time_t cannot hold a clock past 2038");

int main(int argc, char** argv) {
  timespec now{};
  if (argc == 1) {
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
      std::perror("clock_gettime");
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(now.tv_sec));
    return 0;
  }
  char* end = nullptr;
  now.tv_sec = static_cast<std::time_t>(std::strtoll(argv[1], &end, 10));
  if (argc != 2 || *end != '\0') {
    std::fputs("usage: wall_clock [SECONDS]\n", stderr);
    return 2;
  }
  if (::clock_settime(CLOCK_REALTIME, &now) != 0) {
    std::perror("clock_settime");
    return 1;
  }
  return 0;
}
