// Any reply bytes against any prefix. Byte 0 gives the prefix length; the
// prefix and the reply then get buffers of their own, exactly sized, so that a
// read past either end is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "syntax.hpp"

namespace {

// The rule stated the plain way: cut the reply at every line feed; piece 1
// exists only if there is a line feed, and a reply of one byte never counts.
bool expected(std::string_view reply, std::string_view prefix) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= reply.size(); ++i) {
    if (i == reply.size() || reply[i] == '\n') {
      pieces.push_back(reply.substr(start, i - start));
      start = i + 1;
    }
  }
  return reply.size() > 1 && pieces.size() > 1 && pieces[1].starts_with(prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t prefixLength = std::min<std::size_t>(data[0], size - 1);
  const std::vector<char> prefix(data + 1, data + 1 + prefixLength);
  const std::vector<char> reply(data + 1 + prefixLength, data + size);
  const std::string_view prefixView(prefix.data(), prefix.size());
  const std::string_view replyView(reply.data(), reply.size());
  if (modem::replyLineStartsWith(replyView, prefixView) != expected(replyView, prefixView)) {
    std::abort();
  }
  return 0;
}
