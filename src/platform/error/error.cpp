#include "error.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace error {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string context, Error cause)
    : message_(std::move(context)), cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::text() const {
  std::string chain = message_;
  for (const Error* inner = cause(); inner != nullptr; inner = inner->cause()) {
    chain += ": ";
    chain += inner->message();
  }
  return chain;
}

Error systemError(int errnum) {
  // strerror, not strerror_r: g++ always defines _GNU_SOURCE, which on glibc
  // declares the GNU strerror_r that other C libraries lack, and the program
  // has one thread.
  std::string text = std::strerror(errnum);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Error(std::move(text));
}

std::string durationText(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) {
    return std::to_string(span.count() / 1000) + "s";
  }
  return std::to_string(span.count()) + "ms";
}

void misuse(const char* what, const Error* held) {
  std::string message = std::string("error: ") + what;
  if (held != nullptr) {
    message += " (it holds \"" + held->text() + "\")";
  }
  message += '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  std::abort();
}

}  // namespace error
