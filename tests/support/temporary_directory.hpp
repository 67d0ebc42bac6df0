#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// A new directory in /tmp, with everything in it removed when its owner goes.
class TemporaryDirectory {
 public:
  // `prefix` begins its name; `mode` is set on it (mkdtemp makes it 0700).
  // Throws std::runtime_error when it cannot be made.
  explicit TemporaryDirectory(const std::string& prefix, mode_t mode = 0700);
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  [[nodiscard]] const std::string& path() const { return path_; }
  // `name` inside it.
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
