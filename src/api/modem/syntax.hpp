#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the modem's replies and the /dev listing say; no I/O.
namespace modem {

// Whether piece 1 of `reply`, cut at line feeds, begins with `prefix`: false
// for a reply of one byte or without a line feed.
bool replyLineStartsWith(std::string_view reply, std::string_view prefix);

// The tty names of an `ls /dev` listing, last listed first.
std::vector<std::string> candidatesFromListing(std::string_view listing);

}  // namespace modem
