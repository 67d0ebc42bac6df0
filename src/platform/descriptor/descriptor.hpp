#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "clocks.hpp"

namespace descriptor {

// A file descriptor, closed when its owner goes. -1 owns nothing.
class Owned {
 public:
  Owned() = default;
  explicit Owned(int fd) : fd_(fd) {}
  Owned(Owned&& other) noexcept : fd_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up, unclosed.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and owns `fd` instead.
  void reset(int fd = -1) {
    if (const int old = std::exchange(fd_, fd); old >= 0 && old != fd) {
      ::close(old);  // Linux frees the number even when close fails
    }
  }

 private:
  int fd_ = -1;
};

// Waits for `events` on `fd` until `deadline`, through signals that
// interrupt the wait: the events seen, 0 once the time ran out, or -1 with
// errno saying why poll failed. `firstWait`, where given, is the first
// poll's wait, for a caller that has just read the clock for the deadline:
// without a vDSO clock each reading is a system call.
inline int awaitUntil(int fd, short events, clocks::Steady::time_point deadline,
                      std::optional<std::chrono::milliseconds> firstWait = std::nullopt) {
  for (;;) {
    const auto left = firstWait ? *std::exchange(firstWait, std::nullopt)
                                : std::chrono::ceil<std::chrono::milliseconds>(deadline - clocks::Steady::now());
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0) {
      return ready == 0 ? 0 : watched.revents;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace descriptor
