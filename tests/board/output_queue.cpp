// output_queue PATH: prints how many bytes written to the terminal at PATH the
// device has not taken yet (TIOCOUTQ), as seen from a second open of it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: output_queue PATH\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int queued = 0;
  if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%d\n", queued);
  ::close(fd);  // not the last close: the program under test still has it open
  return 0;
}
