// hold_line PATH: opens the terminal at PATH, marks it for exclusive use and
// keeps it so until SIGTERM, as another program holding the modem's port does.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_line PATH\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("holding %s\n", argv[1]);
  std::fflush(stdout);
  ::pause();  // the default action of SIGTERM ends the process
  return 0;
}
