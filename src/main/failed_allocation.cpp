// An allocation that fails, as the program meets one: the exception leaves
// main uncaught, and the program's terminate handler ends the run.
#include <cstddef>
#include <cstdint>

namespace {
// Kept, so that the allocation is made; volatile, so that its size is not known.
char* volatile kept = nullptr;
volatile std::size_t size = SIZE_MAX / 2 + 1;  // past PTRDIFF_MAX: no allocation may be this large
}  // namespace

int main() {
  kept = new char[size];
  return 0;
}
