#include "private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

bool unshareMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const char* mountPrivateDev(const std::string& root, const std::vector<std::string>& targets,
                            const std::vector<std::string>& sources) {
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=755") != 0) {
    return "mount tmpfs";
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const int fd = ::open(targets[i].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      return targets[i].c_str();
    }
    ::close(fd);
    if (!sources[i].empty() && ::mount(sources[i].c_str(), targets[i].c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return sources[i].c_str();
    }
  }
  if (::mount(root.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) {
    return "move onto /dev";
  }
  return nullptr;
}

}  // namespace testsupport
