/*
 * Stamps a message with the local time and writes it straight to standard error, going on after
 * interrupted or partial writes until the line is out or a write fails.
 */
#include "logging.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "wallclock.hpp"

namespace logging {

std::string formatLine(std::chrono::system_clock::time_point when, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  // With a four-digit year this is 20, the trailing space counted and the terminating null not.
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line(stamp, stampLength);
  line += message;
  line += '\n';
  return line;
}

void print(std::string_view message) {
  const std::string line = formatLine(wallclock::now(), message);
  // One write per line keeps lines whole; a log has nowhere to report its own failure.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero ends it too: retrying a write that takes nothing could loop forever.
    if (written <= 0) {
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace logging
