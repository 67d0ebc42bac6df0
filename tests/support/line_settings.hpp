#pragma once

#include <termios.h>

#include <string>

namespace testsupport {

// Every field of `tio` that a program can set, as text: two settings are the
// same when their texts are, and a failed comparison shows what differs.
std::string describeSettings(const termios& tio);

// The line as the program sets it up: raw 8N1 at 115200, no flow control,
// reads that return after one byte, every flag of it checked. Empty when
// `tio` is that, else what is not.
std::string notTheLineSetUp(const termios& tio);

}  // namespace testsupport
