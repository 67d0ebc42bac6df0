// old_kernel TIME64 TIOCGEXCL PROGRAM [ARG...]: executes PROGRAM as an older
// 32-bit ARM kernel would run it, behind a seccomp filter that PROGRAM and
// whatever it starts inherit:
//   - the 64-bit time calls of Linux 5.1 answer TIME64: ENOSYS, as on a
//     kernel before 5.1; EPERM, as in a container whose seccomp profile
//     predates them;
//   - TIOCGEXCL, of Linux 3.8, answers TIOCGEXCL: ENOTTY, as on a kernel
//     before 3.8; EINVAL, as from a driver that answers unknown ioctls so.
// The filter is tried on this process first: one that lets either call
// through, or answers it otherwise, ends the helper with status 125.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace {

// What Linux 5.1 added for a 64-bit time_t on 32-bit architectures.
constexpr std::array kTime64Calls = {
    __NR_clock_gettime64,        __NR_clock_settime64,
    __NR_clock_adjtime64,        __NR_clock_getres_time64,
    __NR_clock_nanosleep_time64, __NR_timer_gettime64,
    __NR_timer_settime64,        __NR_timerfd_gettime64,
    __NR_timerfd_settime64,      __NR_utimensat_time64,
    __NR_pselect6_time64,        __NR_ppoll_time64,
    __NR_io_pgetevents_time64,   __NR_recvmmsg_time64,
    __NR_mq_timedsend_time64,    __NR_mq_timedreceive_time64,
    __NR_semtimedop_time64,      __NR_rt_sigtimedwait_time64,
    __NR_futex_time64,           __NR_sched_rr_get_interval_time64,
};

struct Errno {
  std::string_view name;
  int value;
};
constexpr std::array kTime64Answers = {Errno{"ENOSYS", ENOSYS}, Errno{"EPERM", EPERM}};
constexpr std::array kTiocgexclAnswers = {Errno{"ENOTTY", ENOTTY}, Errno{"EINVAL", EINVAL}};

// The errno of that name among `answers`, or 0.
template <std::size_t N>
int answerNamed(const std::array<Errno, N>& answers, std::string_view name) {
  for (const Errno& answer : answers) {
    if (answer.name == name) {
      return answer.value;
    }
  }
  return 0;
}

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
constexpr sock_filter jumpIfEqual(std::uint32_t k, std::uint8_t equal, std::uint8_t other) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, equal, other);
}
constexpr sock_filter answer(int errnum) {
  return statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(errnum));
}

// The older kernel's answers; every other call, and every other ioctl, goes
// to the running kernel.
std::vector<sock_filter> filter(int time64, int tiocgexcl) {
  std::vector<sock_filter> program = {
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jumpIfEqual(AUDIT_ARCH_ARM, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),  // another ABI numbers its calls otherwise
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  const std::array ioctl = {
      jumpIfEqual(__NR_ioctl, 0, 3),
      // The request's low word (on a little-endian board), which is all of it.
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t)),
      jumpIfEqual(TIOCGEXCL, 0, 1),
      answer(tiocgexcl),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // Each time call jumps over the rest of them and the ioctl's test to their answer.
  for (std::size_t i = 0; i < kTime64Calls.size(); ++i) {
    const std::size_t over = kTime64Calls.size() - i - 1 + ioctl.size();
    program.push_back(jumpIfEqual(kTime64Calls[i], static_cast<std::uint8_t>(over), 0));
  }
  program.insert(program.end(), ioctl.begin(), ioctl.end());
  program.push_back(answer(time64));
  return program;
}

// Calls that would succeed, or fail with another errno, without the filter.
bool answers(int time64, int tiocgexcl) {
  timespec clock{};
  errno = 0;
  if (::syscall(__NR_clock_gettime64, CLOCK_MONOTONIC, &clock) != -1 || errno != time64) {
    std::fputs("old_kernel: the filter does not answer clock_gettime64 as asked\n", stderr);
    return false;
  }
  int mark = 0;
  errno = 0;
  if (::ioctl(-1, TIOCGEXCL, &mark) != -1 || errno != tiocgexcl) {  // else EBADF
    std::fputs("old_kernel: the filter does not answer TIOCGEXCL as asked\n", stderr);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int time64 = argc >= 4 ? answerNamed(kTime64Answers, argv[1]) : 0;
  const int tiocgexcl = argc >= 4 ? answerNamed(kTiocgexclAnswers, argv[2]) : 0;
  if (time64 == 0 || tiocgexcl == 0) {
    std::fputs("usage: old_kernel ENOSYS|EPERM ENOTTY|EINVAL PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  std::vector<sock_filter> program = filter(time64, tiocgexcl);
  const sock_fprog installed{static_cast<unsigned short>(program.size()), program.data()};
  // Without privileges of its own (the program run as nobody) a process may
  // install a filter only once it can gain none by an exec.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &installed) != 0) {
    std::perror("old_kernel: install the filter");
    return 125;
  }
  if (!answers(time64, tiocgexcl)) {
    return 125;
  }
  ::execvp(argv[3], &argv[3]);
  std::perror(argv[3]);
  return 127;
}
