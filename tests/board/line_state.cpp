// line_state PATH: prints the settings of the terminal at PATH and whether it
// carries the exclusive-use mark, on one line, as seen from an open of its
// own that changes neither. Two readings of a line held by another process
// compare as text.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: line_state PATH\n", stderr);
    return 2;
  }
  // Root passes the mark; non-blocking, so that the open cannot wait on the line.
  const int fd = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  int exclusive = 0;
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0 || ::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("mark %s iflag %#o oflag %#o cflag %#o lflag %#o cc", exclusive != 0 ? "set" : "clear", tio.c_iflag,
              tio.c_oflag, tio.c_cflag, tio.c_lflag);
  for (const cc_t c : tio.c_cc) {
    std::printf(" %u", c);
  }
  std::putchar('\n');
  ::close(fd);  // not the last close: the holder has it open
  return 0;
}
