// with_private_dev [OPTION...] NAME=DEVICE... -- COMMAND [ARG...]
// Runs COMMAND in a mount namespace of its own whose /dev holds only each NAME,
// bind-mounted from DEVICE (an empty file where DEVICE is empty), and null,
// with empty lock directories (/run/lock): what the end-to-end tests and the
// demo run the program in. Root, or anyone where the kernel allows user
// namespaces. Its staging directory in TMPDIR (or /tmp) is gone by the time
// COMMAND starts, or it fails. One thread: the tests start it right after a fork.
// The options, for the tests:
//   --link NAME=TARGET  /dev/NAME a symbolic link to TARGET, its directories made
//   --no-null           no /dev/null
//   --locks DIRECTORY   DIRECTORY bind-mounted onto the lock directories
//   --var-lock DIRECTORY  with --locks: /var/lock a directory of its own (a
//                       tmpfs over /var), DIRECTORY bind-mounted onto it, and
//                       the --locks one onto /run/lock
//   --as-nobody         COMMAND run as the unprivileged user (from root)
//   --gate FD           COMMAND started, set up, once it has read a byte (or the end) from FD
//   --started FD        a byte written to FD at once: this tool runs
//   --sigchld-ignored, --signals-blocked, --close FD (0, 1 or 2)
//                       COMMAND started as a launcher may leave it
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lockfile.hpp"
#include "private_mounts.hpp"
#include "unprivileged.hpp"

namespace {

int usage() {
  std::fputs("usage: with_private_dev [OPTION...] NAME=DEVICE... -- COMMAND [ARG...]\n", stderr);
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

struct Request {
  std::vector<std::string> names;
  std::vector<std::string> sources;
  std::vector<testsupport::Link> links;  // paths below /dev, for now
  bool null = true;
  std::string locks;
  std::string varLock;
  bool asNobody = false;
  int gate = -1;
  int started = -1;
  bool sigchldIgnored = false;
  bool signalsBlocked = false;
  std::vector<int> closed;
  char** command = nullptr;
};

// NAME=VALUE, NAME not empty: the two parts, or false.
bool split(std::string_view entry, std::string& name, std::string& value) {
  const std::size_t equals = entry.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    return false;
  }
  name = entry.substr(0, equals);
  value = entry.substr(equals + 1);
  return true;
}

bool number(const char* text, int& value) {
  char* end = nullptr;
  value = static_cast<int>(std::strtol(text, &end, 10));
  return *text != '\0' && *end == '\0' && value >= 0;
}

// Where `arg`, --locks or --var-lock, puts its directory; nullptr for any other.
std::string* lockDirectoryOption(std::string_view arg, Request& request) {
  return arg == "--locks" ? &request.locks : arg == "--var-lock" ? &request.varLock : nullptr;
}

// The request, or false where the arguments make none.
bool parse(int argc, char** argv, Request& request) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string name;
    std::string value;
    int fd = -1;
    if (arg == "--link" && hasValue && split(argv[++i], name, value)) {
      request.links.push_back({name, value});
    } else if (arg == "--no-null") {
      request.null = false;
    } else if (std::string* directory = lockDirectoryOption(arg, request); directory != nullptr && hasValue) {
      *directory = argv[++i];
    } else if (arg == "--as-nobody") {
      request.asNobody = true;
    } else if (arg == "--gate" && hasValue && number(argv[++i], fd)) {
      request.gate = fd;
    } else if (arg == "--started" && hasValue && number(argv[++i], fd)) {
      request.started = fd;
    } else if (arg == "--sigchld-ignored") {
      request.sigchldIgnored = true;
    } else if (arg == "--signals-blocked") {
      request.signalsBlocked = true;
    } else if (arg == "--close" && hasValue && number(argv[++i], fd) && fd <= STDERR_FILENO) {
      request.closed.push_back(fd);
    } else if (!arg.starts_with("--") && split(arg, name, value) && name.find('/') == std::string::npos) {
      request.names.push_back(name);
      request.sources.push_back(value);
    } else {
      return false;
    }
  }
  if (i + 1 >= argc || (!request.varLock.empty() && request.locks.empty())) {
    return false;
  }
  if (request.null) {
    request.names.emplace_back("null");
    request.sources.emplace_back("/dev/null");
  }
  request.command = argv + i + 1;
  return true;
}

// Each directory above `path` (below `root`), outermost first.
void directoriesAbove(const std::string& root, const std::string& path, std::vector<std::string>& directories) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    directories.push_back(root + "/" + path.substr(0, slash));
  }
}

// Takes one byte from the gate, or its end.
void waitAtTheGate(int gate) {
  char token = 0;
  while (::read(gate, &token, 1) < 0 && errno == EINTR) {
  }
  ::close(gate);
}

// Inherited through exec: ignored dispositions, the mask, closed descriptors.
void leaveAsALauncherWould(const Request& request) {
  if (request.sigchldIgnored) {
    ::signal(SIGCHLD, SIG_IGN);
  }
  if (request.signalsBlocked) {
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
  }
  for (const int fd : request.closed) {
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  if (!parse(argc, argv, request)) {
    return usage();
  }
  if (request.started >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(request.started, "s", 1);
    ::close(request.started);
  }
  const char* const temporary = std::getenv("TMPDIR");
  std::string staging =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/with_private_dev-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) {
    return fail("mkdtemp");
  }
  const std::string root = staging;
  std::vector<std::string> targets;
  targets.reserve(request.names.size());
  for (const std::string& name : request.names) {
    targets.push_back(root + '/');
    targets.back() += name;
  }
  std::vector<std::string> directories;
  for (testsupport::Link& link : request.links) {
    directoriesAbove(root, link.path, directories);
    link.path = root + "/" + link.path;
  }
  const std::vector<std::string> lockDirectories = lockfile::distinct(lockfile::kLockDirectories);
  if (!testsupport::unshareMounts()) {
    return fail("a mount namespace of its own", root);
  }
  if (const char* failed = testsupport::mountPrivateDev(root, targets, request.sources, directories, request.links)) {
    return fail(failed, root);
  }
  if (const char* failed = request.varLock.empty() ? testsupport::mountPrivateLocks(request.locks, lockDirectories)
                                                   : testsupport::mountSeparateLocks(request.locks, request.varLock)) {
    return fail(failed);
  }
  if (request.asNobody && !testsupport::becomeNobody()) {
    return fail("drop privileges");
  }
  if (request.gate >= 0) {
    waitAtTheGate(request.gate);
  }
  leaveAsALauncherWould(request);
  ::execvp(request.command[0], request.command);
  return fail(request.command[0]);
}
