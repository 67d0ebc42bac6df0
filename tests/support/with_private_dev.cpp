// with_private_dev NAME=DEVICE... -- COMMAND [ARG...]
// Runs COMMAND in a mount namespace of its own whose /dev holds only each NAME,
// bind-mounted from DEVICE, and null: what the end-to-end tests do, for the
// demo. Root, or anyone where the kernel allows user namespaces.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "private_mounts.hpp"

namespace {

int usage() {
  std::fputs("usage: with_private_dev NAME=DEVICE... -- COMMAND [ARG...]\n", stderr);
  return 2;
}

int fail(const char* step) {
  std::fprintf(stderr, "with_private_dev: %s: %s\n", step, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/with_private_dev-XXXXXX";
  if (::mkdtemp(root) == nullptr) {
    return fail("mkdtemp");
  }
  std::vector<std::string> targets = {std::string(root) + "/null"};
  std::vector<std::string> sources = {"/dev/null"};
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string entry = argv[i];
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0 || entry.find('/') < equals) {
      return usage();
    }
    targets.push_back(std::string(root) + "/" + entry.substr(0, equals));
    sources.push_back(entry.substr(equals + 1));
  }
  if (i + 1 >= argc) {
    return usage();
  }
  if (!testsupport::unshareMounts()) {
    return fail("a mount namespace of its own");
  }
  if (const char* failed = testsupport::mountPrivateDev(root, targets, sources)) {
    return fail(failed);
  }
  ::execvp(argv[i + 1], argv + i + 1);
  return fail(argv[i + 1]);
}
