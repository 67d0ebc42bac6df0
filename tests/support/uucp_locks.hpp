#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

// A UUCP lock file's content as minicom and cu write it: the process id in
// ten right-aligned columns and a newline.
inline std::string paddedLock(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

// The same as older programs write it: the 4-byte integer itself.
inline std::string binaryLock(pid_t pid) {
  const auto value = static_cast<std::int32_t>(pid);
  return {reinterpret_cast<const char*>(&value), sizeof value};
}

}  // namespace testsupport
