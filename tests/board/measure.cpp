// measure ROUNDS PROGRAM FLOOR: the board benchmark's guest side. Runs
// PROGRAM and FLOOR, each as a whole process with its output dropped,
// ROUNDS times interleaved (the order turning each round), and prints for
// each the median wall time and CPU time of a run; then runs each once more
// under ptrace, stopped at its exit, for its memory then (smaps) and its
// count of system calls; and, where debugfs lets it turn fault-around off,
// once more for the text pages the run touched and how far into the text
// the last of them lies.
// Lines: "@@@ smaps NAME MAPPING rss_kib N private_kib N" (each mapping),
// "@@@ touched NAME pages FIRST-LAST,..." (pages from the text's start), then
// "@@@ bench NAME wall_us N cpu_us N private_kib N rss_kib N calls N touched_pages N last_touched_kib N".
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double wallMicroseconds = 0;
  double cpuMicroseconds = 0;
};

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// In the child: output dropped, then PROGRAM.
[[noreturn]] void execQuietly(const char* program) {
  const int nowhere = ::open("/dev/null", O_WRONLY);
  ::dup2(nowhere, STDOUT_FILENO);
  ::dup2(nowhere, STDERR_FILENO);
  ::execl(program, program, static_cast<char*>(nullptr));
  ::_exit(127);
}

double microseconds(const timeval& span) {
  return static_cast<double>(span.tv_sec) * 1e6 + static_cast<double>(span.tv_usec);
}

Run runOnce(const char* program) {
  const Clock::time_point started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    execQuietly(program);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: %s did not end well (wait status %d)\n", program, status);
    std::exit(1);
  }
  const std::chrono::duration<double, std::micro> wall = Clock::now() - started;
  return {wall.count(), microseconds(usage.ru_utime) + microseconds(usage.ru_stime)};
}

// A mapping's figure in KiB, from its smaps line "Name:   N kB".
long kib(const std::string& line) { return std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10); }

struct Memory {
  long residentKiB = 0;
  // What the process alone pays for: its anonymous pages, the heap, stack
  // and .bss and the pages of .data it wrote. Not Private_Dirty: the
  // initramfs has no backing store, so its file pages, the text's, are dirty too.
  long privateKiB = 0;
};

// The memory of `pid`, from its smaps; each mapping's on the console:
// "@@@ smaps NAME RANGE PERMS ... rss_kib N private_kib N".
Memory memoryOf(pid_t pid, const char* name) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  Memory total;
  std::string mapping;
  long rss = 0;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') < line.find(':')) {
      mapping = line;
    } else if (line.starts_with("Rss:")) {
      rss = kib(line);
      total.residentKiB += rss;
    } else if (line.starts_with("Anonymous:")) {
      const long anonymous = kib(line);
      total.privateKiB += anonymous;
      std::printf("@@@ smaps %s %s rss_kib %ld private_kib %ld\n", name, mapping.c_str(), rss, anonymous);
    }
  }
  return total;
}

struct Traced {
  Memory memory;
  long calls = 0;
  // The program's text pages present at exit, counted from its start; none
  // where the pagemap could not be read.
  std::optional<std::vector<long>> textPages;
};

// `pages`, ascending, as runs: "0-4,6-6,9-12".
std::string ranges(const std::vector<long>& pages) {
  std::string text;
  for (std::size_t first = 0, last = 0; first < pages.size(); first = ++last) {
    while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1) {
      ++last;
    }
    text += (text.empty() ? "" : ",") + std::to_string(pages[first]) + "-" + std::to_string(pages[last]);
  }
  return text;
}

// The present pages of `pid`'s first mapping, its text, from its pagemap.
void presentText(pid_t pid, Traced& seen) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string range;
  std::string perms;
  if (!(maps >> range >> perms) || perms.find('x') == std::string::npos) {
    return;
  }
  const unsigned long start = std::strtoul(range.c_str(), nullptr, 16);
  const unsigned long end = std::strtoul(range.c_str() + range.find('-') + 1, nullptr, 16);
  const auto page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  // Whole 8-byte entries only: a buffered stream's reads are refused.
  const int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) {
    return;
  }
  std::vector<long> present;
  for (unsigned long at = start; at < end; at += page) {
    std::uint64_t entry = 0;
    if (::pread(pagemap, &entry, sizeof entry, static_cast<off_t>(at / page * sizeof entry)) != sizeof entry) {
      break;
    }
    if ((entry >> 63) != 0) {
      present.push_back(static_cast<long>((at - start) / page));
    }
  }
  ::close(pagemap);
  seen.textPages = std::move(present);
}

// One run under ptrace: its system calls counted, its memory read when it exits.
Traced traced(const char* program) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    execQuietly(program);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);  // stopped before the exec
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC);
  Traced seen;
  bool inCall = false;
  bool execed = false;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) {
      break;
    }
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC) {
      execed = true;  // the calls from here on are the program's; execve's exit stop is still to come
      inCall = true;
      seen.calls = 0;
    } else if (event == PTRACE_EVENT_EXIT) {
      seen.memory = memoryOf(pid, program);
      presentText(pid, seen);
    } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      inCall = !inCall;
      seen.calls += inCall && execed ? 1 : 0;
    }
  }
  return seen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: measure ROUNDS PROGRAM FLOOR\n", stderr);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const char* const programs[] = {argv[2], argv[3]};
  std::vector<double> wall[2];
  std::vector<double> cpu[2];
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      const int which = (round + i) % 2;
      const Run run = runOnce(programs[which]);
      wall[which].push_back(run.wallMicroseconds);
      cpu[which].push_back(run.cpuMicroseconds);
    }
  }
  // Fault-around maps a whole 64 KiB block around each fault in the text:
  // with it off (a page at a time, where debugfs lets us), the pages present
  // at exit are those the run touched.
  const char* const faultAround = "/sys/kernel/debug/fault_around_bytes";
  std::string before;
  std::ifstream(faultAround) >> before;
  Traced touched[2];
  if (!before.empty() && std::ofstream(faultAround) << "4096\n") {
    for (int which = 0; which < 2; ++which) {
      touched[which] = traced(programs[which]);
      std::printf("@@@ touched %s pages %s\n", programs[which],
                  ranges(touched[which].textPages.value_or(std::vector<long>{})).c_str());
    }
    std::ofstream(faultAround) << before << "\n";
  }
  for (int which = 0; which < 2; ++which) {
    const Traced seen = traced(programs[which]);
    const std::optional<std::vector<long>>& pages = touched[which].textPages;
    const long count = pages ? static_cast<long>(pages->size()) : -1;
    const long lastEndsAtKiB = pages && !pages->empty() ? (pages->back() + 1) * 4 : 0;
    std::printf(
        "@@@ bench %s wall_us %.0f cpu_us %.0f private_kib %ld rss_kib %ld calls %ld touched_pages %ld "
        "last_touched_kib %ld\n",
        programs[which], median(wall[which]), median(cpu[which]), seen.memory.privateKiB, seen.memory.residentKiB,
        seen.calls, count, lastEndsAtKiB);
  }
  return 0;
}
