// Linked into the unit tests that open ports: the program's own lock goes
// into the lock directories, and the machine's are not the tests' to write
// (other runs on the same machine, a lock a killed test left). As root the
// test process gets a mount namespace of its own with empty lock
// directories, before any test runs; elsewhere it uses the machine's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "lockfile.hpp"
#include "private_mounts.hpp"

namespace {

class PrivateLockDirectories : public ::testing::Environment {
 public:
  void SetUp() override {
    // Read before the mount namespace: /var/lock and /run/lock may be one.
    const std::vector<std::string> directories = lockfile::distinct(lockfile::kLockDirectories);
    if (::geteuid() == 0 && testsupport::unshareMounts()) {
      ASSERT_EQ(testsupport::mountPrivateLocks("", directories), nullptr) << "empty lock directories";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kPrivateLockDirectories =
    ::testing::AddGlobalTestEnvironment(new PrivateLockDirectories);

}  // namespace
