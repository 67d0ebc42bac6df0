#pragma once

#include <chrono>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace error {

// A failure: a message and, optionally, the failure it wraps (its cause).
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message);
  // Puts `context` around `cause`; the text reads "context: cause".
  Error(std::string context, Error cause);

  // This error inside `context`: "context: " followed by this text.
  [[nodiscard]] Error context(std::string_view context) const& { return {std::string(context), *this}; }

  // The whole chain, outermost context first, joined by ": ".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The system's text for `errnum` with its first letter lowered, e.g. "no such
// file or directory".
Error systemError(int errnum);

// A bound as an error text gives it: "2s", or "150ms" where it is no whole second.
std::string durationText(std::chrono::milliseconds span);

// What the error macros return: `error` itself, or inside `context`.
inline Error passUp(const Error& error) { return error; }
inline Error passUp(const Error& error, std::string_view context) { return error.context(context); }

// Reading what a result does not hold is a programming error: the message,
// and the error held if there is one, go to standard error and the program
// aborts, in every build.
[[noreturn]] void misuse(const char* what, const Error* held);

// A value of type T or the error that prevented it. Reading the one it does
// not hold ends the program (misuse()).
template <typename T>
class [[nodiscard]] Result {
 public:
  // A T itself, nothing that merely converts to one: `return "text";` or
  // `return 0;` must not compile as a success of a Result<bool> (as abseil
  // constrains StatusOr's converting constructors).
  template <std::same_as<T> U>
  Result(U value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }

  [[nodiscard]] T& value() & { return *heldValue(*this); }
  [[nodiscard]] const T& value() const& { return *heldValue(*this); }
  // Moved out, not referred to: `for (auto& x : f().value())` must not dangle.
  [[nodiscard]] T value() && { return std::move(*heldValue(*this)); }

  [[nodiscard]] const Error& error() const {
    const Error* held = std::get_if<Error>(&state_);
    if (held == nullptr) {
      misuse("error() of a successful Result", nullptr);
    }
    return *held;
  }

  // The same result with `context` put around its error, if it has one; a
  // success costs nothing.
  Result context(std::string_view context) && {
    if (ok()) {
      return std::move(*this);
    }
    return error().context(context);
  }

  // `f` applied to the value, or the error passed on: Result<U> for a U that
  // `f` returns, a Status when it returns nothing.
  template <typename F>
  auto transform(F&& f) &&;

 private:
  // The value of `self`, a Result or a const one; never null.
  template <typename Self>
  static auto* heldValue(Self& self) {
    auto* held = std::get_if<T>(&self.state_);
    if (held == nullptr) {
      misuse("value() of a failed Result", std::get_if<Error>(&self.state_));
    }
    return held;
  }

  std::variant<T, Error> state_;
};

// Success, or the error that stopped an operation.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return !error_.has_value(); }

  [[nodiscard]] const Error& error() const {
    if (!error_) {
      misuse("error() of a successful Status", nullptr);
    }
    return *error_;
  }

  // The same status with `context` put around its error, if it has one.
  Result context(std::string_view context) && {
    if (ok()) {
      return {};
    }
    return error().context(context);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

template <typename T>
template <typename F>
auto Result<T>::transform(F&& f) && {
  using U = std::invoke_result_t<F, T&&>;
  if (!ok()) {
    return Result<U>(error());
  }
  if constexpr (std::is_void_v<U>) {
    std::forward<F>(f)(std::move(*this).value());
    return Result<void>();
  } else {
    return Result<U>(std::forward<F>(f)(std::move(*this).value()));
  }
}

}  // namespace error

// Passing an error up with a context of its own is the commonest line of the
// driver; these make it one line. Only a macro can return from its caller
// (abseil's RETURN_IF_ERROR and ASSIGN_OR_RETURN, SerenityOS's TRY).

// Returns from the calling function with the error of `result`, inside the
// context given (a text, such as "connect") or as it is, when it holds one.
#define RETURN_IF_ERROR(result, ...)                                      \
  do {                                                                    \
    if (auto&& failed_ = (result); !failed_.ok()) {                       \
      return ::error::passUp(failed_.error() __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                     \
  } while (false)

// Declares `declaration` (such as `const bool pinged`) from the value of
// `result`, or returns with its error as RETURN_IF_ERROR does.
#define ASSIGN_OR_RETURN(declaration, result, ...) \
  ASSIGN_OR_RETURN_HELD_(ERROR_CONCAT_(held_, __LINE__), declaration, result __VA_OPT__(, ) __VA_ARGS__)

#define ERROR_CONCAT_(a, b) ERROR_CONCAT_INNER_(a, b)
#define ERROR_CONCAT_INNER_(a, b) a##b
// `held` is a name and `declaration` a declaration: parentheses would break both.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ASSIGN_OR_RETURN_HELD_(held, declaration, result, ...)       \
  auto held = (result);                                              \
  if (!held.ok()) {                                                  \
    return ::error::passUp(held.error() __VA_OPT__(, ) __VA_ARGS__); \
  }                                                                  \
  declaration = std::move(held).value()
// NOLINTEND(bugprone-macro-parentheses)
