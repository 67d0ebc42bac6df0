// The default terminate handler, for the program alone. The program throws
// nothing of its own and catches nothing, so what the library throws (an
// allocation that fails, a length past a container's limit) ends it through
// std::terminate. The runtime's handler would print the exception's type
// with the C++ name demangler: about 45 KB of text on a 32-bit board, mapped
// into memory and never run. This one says so in one line and aborts, as the
// runtime's does after.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  const std::type_info* const thrown = abi::__cxa_current_exception_type();
  const char* const what = thrown != nullptr && *thrown == typeid(std::bad_alloc) ? "out of memory" : "terminated";
  const char prefix[] = "modemfind: ";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = ::write(STDERR_FILENO, what, std::strlen(what));
  ignored = ::write(STDERR_FILENO, "\n", 1);
  std::abort();
}
}  // namespace __gnu_cxx
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
