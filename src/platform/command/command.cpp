#include "command.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// The wait status of `pid`, once it has ended.
Result<int> waitFor(const std::string& program, pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Error("wait for " + program, error::systemError(errno));
    }
  }
  return status;
}

Error startError(const std::string& program, int errnum) {
  if (errnum == ENOENT) {
    return Error(program + ": not found in the command search path");
  }
  return Error(program, error::systemError(errnum));
}

// fork and exec rather than posix_spawnp: a failed exec is reported back
// through a close-on-exec pipe, which also holds under user-mode emulation.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out, int err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return Error("pipe", error::systemError(errno));
  }
  const Descriptor reportRead(report[0]);
  Descriptor reportWrite(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    return Error("fork", error::systemError(errno));
  }
  if (pid == 0) {
    if (::dup2(out, STDOUT_FILENO) >= 0 && ::dup2(err, STDERR_FILENO) >= 0) {
      ::execvp(program.c_str(), argv.data());
    }
    const int failure = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(reportWrite.get(), &failure, sizeof failure);
    ::_exit(127);
  }
  reportWrite.reset();

  int failure = 0;
  ssize_t count;
  while ((count = ::read(reportRead.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (count <= 0) {
    return pid;  // the exec closed the pipe: the program runs
  }
  (void)waitFor(program, pid);  // reap it; the failed start is what to report
  return startError(program, failure);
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
  const Result<int> ended = waitFor(program, pid);
  if (!ended) {
    return ended.error();
  }
  const int status = ended.value();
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
