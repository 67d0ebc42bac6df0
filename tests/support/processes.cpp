/*
 * Forks short-lived or paused children and reports how they end. The helpers that fork also reap
 * their own child with waitpid, while processEnded polls /proc and so works for processes that are
 * not the caller's children.
 */
#include "processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace testsupport {

pid_t forked() {
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  return pid;
}

bool processEnded(pid_t pid) {
  for (int tries = 0; tries < 100; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField;
    std::string name;
    char state = '?';
    // A failed read means the /proc entry is gone.
    if (!(stat >> pidField >> name >> state) || state == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int inChild(void (*body)()) {
  const pid_t child = forked();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  // Left undecoded: a normal return of the body gives 0, death by SIGKILL gives 9.
  return status;
}

LiveProcess::LiveProcess() : pid_(forked()) {
  if (pid_ == 0) {
    ::pause();
    ::_exit(0);
  }
}

LiveProcess::~LiveProcess() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

pid_t endedProcessId() {
  const pid_t pid = forked();
  if (pid == 0) {
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace testsupport
