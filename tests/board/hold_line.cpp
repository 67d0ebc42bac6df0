// hold_line PATH: opens the terminal at PATH, marks it for exclusive use and
// keeps it so until SIGTERM, as another program holding the modem's port
// does; then prints whether the mark is still set ("set" or "clear").
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {
void ended(int /*sig*/) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_line PATH\n", stderr);
    return 2;
  }
  struct sigaction onTerm = {};
  onTerm.sa_handler = ended;
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (::sigaction(SIGTERM, &onTerm, nullptr) != 0 || fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("holding %s\n", argv[1]);
  std::fflush(stdout);
  ::pause();
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::puts(exclusive != 0 ? "set" : "clear");
  return 0;
}
