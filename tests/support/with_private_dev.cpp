// with_private_dev NAME=DEVICE... -- COMMAND [ARG...]
// Runs COMMAND in a mount namespace of its own whose /dev holds only each NAME,
// bind-mounted from DEVICE, and null, with empty lock directories (/run/lock):
// what the end-to-end tests do, for the demo. Root, or anyone where the kernel allows user namespaces. Its staging
// directory in /tmp is gone by the time COMMAND starts, or it fails.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lockfile.hpp"
#include "private_mounts.hpp"

namespace {

int usage() {
  std::fputs("usage: with_private_dev NAME=DEVICE... -- COMMAND [ARG...]\n", stderr);
  return 2;
}

// Says why `step` failed and removes the staging directory, whatever is mounted on it.
int fail(const char* step, const std::string& root = "") {
  std::fprintf(stderr, "with_private_dev: %s: %s\n", step, std::strerror(errno));
  if (!root.empty()) {
    (void)::umount2(root.c_str(), MNT_DETACH);
    (void)::rmdir(root.c_str());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names = {"null"};
  std::vector<std::string> sources = {"/dev/null"};
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string entry = argv[i];
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0 || entry.find('/') < equals) {
      return usage();
    }
    names.push_back(entry.substr(0, equals));
    sources.push_back(entry.substr(equals + 1));
  }
  if (i + 1 >= argc) {
    return usage();
  }
  char staging[] = "/tmp/with_private_dev-XXXXXX";
  if (::mkdtemp(staging) == nullptr) {
    return fail("mkdtemp");
  }
  const std::string root = staging;
  std::vector<std::string> targets;
  targets.reserve(names.size());
  for (const std::string& name : names) {
    targets.push_back(root + '/');
    targets.back() += name;
  }
  const std::vector<std::string> lockDirectories = lockfile::distinct(lockfile::kLockDirectories);
  if (!testsupport::unshareMounts()) {
    return fail("a mount namespace of its own", root);
  }
  if (const char* failed = testsupport::mountPrivateDev(root, targets, sources)) {
    return fail(failed, root);
  }
  if (const char* failed = testsupport::mountPrivateLocks("", lockDirectories)) {
    return fail(failed);
  }
  ::execvp(argv[i + 1], argv + i + 1);
  return fail(argv[i + 1]);
}
