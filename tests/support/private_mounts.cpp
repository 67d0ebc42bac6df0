#include "private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace testsupport {

namespace {

bool writeFile(const char* path, const char* text, std::size_t length) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool whole = ::write(fd, text, length) == static_cast<ssize_t>(length);
  ::close(fd);
  return whole;
}

// Writes "0 ID 1" to `path`: root inside is `id` outside.
bool mapRootTo(const char* path, unsigned id) {
  char line[32] = "0 ";
  // Three bytes are held back, enough for the " 1" put after the digits: id 1000 gives "0 1000 1",
  // 8 bytes written.
  char* const end = std::to_chars(line + 2, line + sizeof line - 3, id).ptr;
  end[0] = ' ';
  end[1] = '1';
  return writeFile(path, line, static_cast<std::size_t>(end + 2 - line));
}

bool enterUserNamespace() {
  // Both ids are read before unshare: in the new namespace they read as the overflow id until the
  // maps are written.
  const unsigned uid = ::getuid();
  const unsigned gid = ::getgid();
  // An unprivileged process may write gid_map only once setgroups is denied, so the order matters.
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeFile("/proc/self/setgroups", "deny", 4) &&
         mapRootTo("/proc/self/uid_map", uid) && mapRootTo("/proc/self/gid_map", gid);
}

}  // namespace

bool unshareMounts() {
  const bool own = ::geteuid() == 0 ? ::unshare(CLONE_NEWNS) == 0 : enterUserNamespace();
  // The copied mounts may still share propagation with the host's; making them private,
  // recursively, keeps later mounts from reaching it.
  return own && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const char* mountPrivateDev(const std::string& root, const std::vector<std::string>& targets,
                            const std::vector<std::string>& sources, const std::vector<std::string>& directories,
                            const std::vector<Link>& links) {
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=755") != 0) {
    return "mount tmpfs";
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const int fd = ::open(targets[i].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      return targets[i].c_str();
    }
    ::close(fd);
    // Done before the move, while a source such as /dev/ttyUSB1 still resolves in the old /dev.
    if (!sources[i].empty() && ::mount(sources[i].c_str(), targets[i].c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return sources[i].c_str();
    }
  }
  // 0755 whatever the umask: a setuid dialer (cu, as uucp) must pass through them.
  for (const std::string& directory : directories) {
    // Links that share a parent list it more than once, so an existing directory is no failure.
    if ((::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) || ::chmod(directory.c_str(), 0755) != 0) {
      return directory.c_str();
    }
  }
  for (const Link& link : links) {
    if (::symlink(link.target.c_str(), link.path.c_str()) != 0) {
      return link.path.c_str();
    }
  }
  if (::mount(root.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) {
    return "move onto /dev";
  }
  // Only an empty directory is left, the same one the host sees.
  (void)::rmdir(root.c_str());
  return nullptr;
}

const char* mountPrivateLocks(const std::string& source, const std::vector<std::string>& lockDirectories) {
  for (const std::string& directory : lockDirectories) {
    const int mounted = source.empty() ? ::mount("tmpfs", directory.c_str(), "tmpfs", 0, "mode=1777")
                                       : ::mount(source.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr);
    if (mounted != 0) {
      return directory.c_str();
    }
  }
  return nullptr;
}

const char* mountSeparateLocks(const std::string& runLock, const std::string& varLock) {
  if (::mount(runLock.c_str(), "/run/lock", nullptr, MS_BIND, nullptr) != 0) {
    return "/run/lock";
  }
  if (::mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0) {
    return "/var";
  }
  if (::mkdir("/var/lock", 0755) != 0 || ::mount(varLock.c_str(), "/var/lock", nullptr, MS_BIND, nullptr) != 0) {
    return "/var/lock";
  }
  return nullptr;
}

}  // namespace testsupport
