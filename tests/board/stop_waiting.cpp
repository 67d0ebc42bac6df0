// stop_waiting NAME PATH: waits up to 10 s for a process called NAME to wait
// in poll with the terminal at PATH open, then stops it (SIGSTOP) and prints
// its pid: a probe held in its wait for a reply, as a loaded board's
// scheduler may hold it, so that another process can take the port meanwhile
// at a moment the test chooses. SIGCONT lets it go on.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

bool isPid(const char* name) {
  return *name != '\0' && std::string(name).find_first_not_of("0123456789") == std::string::npos;
}

std::string firstLine(const std::string& path) {
  std::string line;
  std::getline(std::ifstream(path), line);
  return line;
}

// Whether process `pid` has the device `node` open.
bool holds(const std::string& pid, const struct stat& node) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat open = {};
    if (isPid(entry->d_name) && ::stat((fds + "/" + entry->d_name).c_str(), &open) == 0 && S_ISCHR(open.st_mode) &&
        open.st_rdev == node.st_rdev) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Whether `number` is one of the calls that wait in poll.
bool isPoll(long number) {
#ifdef SYS_poll
  if (number == SYS_poll) {
    return true;
  }
#endif
#ifdef SYS_ppoll_time64
  if (number == SYS_ppoll_time64) {
    return true;
  }
#endif
  return number == SYS_ppoll;
}

// Whether process `pid` is blocked in poll: the first field of
// /proc/PID/syscall is the number of the call it waits in ("running" else).
bool polling(const std::string& pid) {
  long number = -1;
  return std::sscanf(firstLine("/proc/" + pid + "/syscall").c_str(), "%ld", &number) == 1 && isPoll(number);
}

// A process called `name` that waits in poll with `node` open.
std::optional<std::string> waiter(const std::string& name, const struct stat& node) {
  DIR* proc = ::opendir("/proc");
  std::optional<std::string> found;
  while (const dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
    const std::string pid = entry->d_name;
    if (isPid(entry->d_name) && firstLine("/proc/" + pid + "/comm") == name && holds(pid, node) && polling(pid)) {
      found = pid;
      break;
    }
  }
  if (proc != nullptr) {
    ::closedir(proc);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: stop_waiting NAME PATH\n", stderr);
    return 2;
  }
  struct stat node = {};
  if (::stat(argv[2], &node) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<std::string> pid = waiter(argv[1], node)) {
      if (::kill(std::stoi(*pid), SIGSTOP) != 0) {
        std::perror("kill");
        return 1;
      }
      std::printf("%s\n", pid->c_str());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "stop_waiting: no %s waiting with %s open within 10s\n", argv[1], argv[2]);
  return 1;
}
