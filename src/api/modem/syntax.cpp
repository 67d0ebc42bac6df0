/*
 * Cuts text at line feeds through views of the caller's bytes, copying only the tty names
 * returned.
 */
#include "syntax.hpp"

#include <algorithm>

namespace modem {

bool replyLineStartsWith(std::string_view reply, std::string_view prefix) {
  if (reply.size() <= 1) {
    return false;
  }
  const std::size_t firstFeed = reply.find('\n');
  if (firstFeed == std::string_view::npos) {
    return false;
  }
  std::string_view line = reply.substr(firstFeed + 1);
  // Without a second line feed, find gives npos and substr keeps the rest: "\r\nOK" leaves "OK".
  line = line.substr(0, line.find('\n'));
  return line.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> candidatesFromListing(std::string_view listing) {
  std::vector<std::string> names;
  while (!listing.empty()) {
    const std::size_t end = std::min(listing.find('\n'), listing.size());
    const std::string_view name = listing.substr(0, end);
    if (name.substr(0, 3) == "tty") {
      names.emplace_back(name);
    }
    // For "ttyS0", end is 5 and removing 6 would be undefined; the clamp empties the view, ending
    // the loop.
    listing.remove_prefix(std::min(end + 1, listing.size()));
  }
  std::reverse(names.begin(), names.end());
  return names;
}

}  // namespace modem
