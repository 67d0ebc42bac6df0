// Any bytes as the output of `ls /dev`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "syntax.hpp"

namespace {

// The rule stated the plain way: the lines that begin with "tty", last first.
std::vector<std::string> expected(std::string_view listing) {
  std::vector<std::string> names;
  std::string line;
  for (std::size_t i = 0; i <= listing.size(); ++i) {
    if (i == listing.size() || listing[i] == '\n') {
      if (line.starts_with("tty")) {
        names.insert(names.begin(), line);
      }
      line.clear();
    } else {
      line += listing[i];
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  if (modem::candidatesFromListing(listing) != expected(listing)) {
    std::abort();
  }
  return 0;
}
