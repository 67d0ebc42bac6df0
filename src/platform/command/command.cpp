#include "command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace command {

using error::Error;
using error::Result;
using error::Status;

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(std::exchange(fd_, -1));
    }
  }

 private:
  int fd_;
};

Error startError(const std::string& program, int errnum) {
  if (errnum == ENOENT) {
    return Error(program + ": not found in the command search path");
  }
  return Error(program, error::systemError(errnum));
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out, int err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    return startError(program, failed);
  }
  return pid;
}

Result<std::string> readAll(int fd) {
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
      output.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return output;
    } else if (errno != EINTR) {
      return Error("read output", error::systemError(errno));
    }
  }
}

Status awaitSuccess(const std::string& program, pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Error("wait for " + program, error::systemError(errno));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  if (WIFSIGNALED(status)) {
    return Error(program + " killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return Error(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace

Result<std::string> captureOutput(const std::string& program, const std::vector<std::string>& args) {
  const Descriptor devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (devNull.get() < 0) {
    return Error("open /dev/null", error::systemError(errno));
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return Error("pipe", error::systemError(errno));
  }
  const Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);

  const Result<pid_t> child = spawn(program, args, writeEnd.get(), devNull.get());
  if (!child) {
    return child.error();
  }
  writeEnd.reset();  // the child holds the only writer now, so EOF means it is done

  Result<std::string> output = readAll(readEnd.get());
  if (Status ended = awaitSuccess(program, child.value()); !ended) {
    return ended.error();
  }
  return output;
}

}  // namespace command
