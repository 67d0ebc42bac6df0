// The C++ runtime's failure paths, for the program alone: where the library
// would throw (an allocation that fails, a length past a container's
// limit), the program says so in one line and aborts. It throws nothing of
// its own and catches nothing, so an exception could only end it through
// std::terminate anyway. The runtime's own versions would bring in the
// exception objects, their strings and the handler that prints an uncaught
// exception's type with the C++ name demangler: about 100 KB of text on a
// 32-bit board, mapped into memory and never run.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

[[noreturn]] void fatal(const char* what) {
  const char prefix[] = "modemfind: ";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = ::write(STDERR_FILENO, what, std::strlen(what));
  ignored = ::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

void* allocate(std::size_t size) {
  if (void* memory = std::malloc(size != 0 ? size : 1)) {
    return memory;
  }
  fatal("out of memory");
}

}  // namespace

// The replaceable allocation functions, as the standard allows.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

// The library's throw points that the program's code reaches (libstdc++'s
// functexcept.h declares them; defining them keeps its own out of the link).
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,readability-identifier-naming)
namespace std {
void __throw_bad_alloc() { fatal("out of memory"); }
void __throw_bad_array_new_length() { fatal("bad array length"); }
void __throw_length_error(const char* what) { fatal(what); }
void __throw_logic_error(const char* what) { fatal(what); }
void __throw_out_of_range_fmt(const char* what, ...) { fatal(what); }
}  // namespace std

// The default terminate handler, which would print the type of the
// exception with the demangler: the program aborts, as it does after.
namespace __gnu_cxx {
void __verbose_terminate_handler() { fatal("terminated"); }
}  // namespace __gnu_cxx
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,readability-identifier-naming)
