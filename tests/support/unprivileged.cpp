/*
 * Runs a piece of code without root's privileges and brings its text back. The work happens in a
 * forked child, because dropping the ids cannot be undone; the text returns through a pipe, and
 * the exit status tells whether it is whole.
 */
#include "unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "processes.hpp"

namespace testsupport {

bool runningAsRoot() { return ::geteuid() == 0; }

bool markOwnerKnowable(bool markReadable) { return markReadable || !runningAsRoot(); }

bool becomeNobody() {
  // The user id goes last: without root's privileges the groups could no longer be changed.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

std::string asUnprivileged(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t child = forked();
  if (child == 0) {
    ::close(ends[0]);
    if (runningAsRoot() && !becomeNobody()) {
      ::_exit(3);
    }
    const std::string text = body();
    const bool whole = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(whole ? 0 : 4);
  }
  ::close(ends[1]);
  std::string text;
  char chunk[256];
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t count; (count = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("unprivileged child failed, status " + std::to_string(status));
  }
  return text;
}

std::string openAsUnprivileged(const std::string& path) {
  return asUnprivileged([&] {
    // Nonblocking, so that opening a serial line does not wait for carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      return std::string(std::strerror(errno));
    }
    ::close(fd);
    return std::string("opened");
  });
}

}  // namespace testsupport
