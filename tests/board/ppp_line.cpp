// ppp_line PATH: opens the terminal at PATH and puts the PPP line discipline
// on it, as pppd does, with no lock and no mark, and keeps it so until
// SIGTERM. Prints the line's discipline and settings once it holds the line
// and again when it is told to end, so that a change in between shows.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

void printLine(int fd, const char* when) {
  int discipline = -1;
  termios tio{};
  if (::ioctl(fd, TIOCGETD, &discipline) != 0 || ::tcgetattr(fd, &tio) != 0) {
    std::perror("read the line");
  }
  std::printf("%s: discipline %d iflag %#o oflag %#o cflag %#o lflag %#o speed %u\n", when, discipline, tio.c_iflag,
              tio.c_oflag, tio.c_cflag, tio.c_lflag, ::cfgetospeed(&tio));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ppp_line PATH\n", stderr);
    return 2;
  }
  sigset_t terminate;
  ::sigemptyset(&terminate);
  ::sigaddset(&terminate, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &terminate, nullptr);
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int ppp = N_PPP;
  if (fd < 0 || ::ioctl(fd, TIOCSETD, &ppp) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  printLine(fd, "held");
  int sig = 0;
  ::sigwait(&terminate, &sig);
  printLine(fd, "at the end");
  return 0;
}
