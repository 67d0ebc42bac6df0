/*
 * Makes a uniquely named directory under /tmp and deletes its tree on destruction.
 */
#include "temporary_directory.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix, mode_t mode) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make a directory like " + pattern);
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error_code overload reports failure without a filesystem exception, which would terminate
  // the program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
