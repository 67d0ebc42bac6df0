/* The floor for a whole run: the system calls a run that finds the modem on
 * ttyUSB1 cannot do without, and nothing else. Same log lines, same device
 * set-up, same two exchanges, the device opened again at the end. */
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* One line, stamped, in one system call. */
static void say(const char* message) {
  char stamp[32];
  const time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  struct iovec parts[3] = {{stamp, strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local)},
                           {(void*)message, strlen(message)},
                           {"\n", 1}};
  (void)!writev(STDERR_FILENO, parts, 3);
}

static int openLine(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct termios tio;
  if (fd < 0 || tcgetattr(fd, &tio) != 0) {
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || ioctl(fd, TIOCEXCL) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return -1;
  }
  return fd;
}

static void closeLine(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

static ssize_t exchange(int fd, const char* command, char* reply, size_t size) {
  struct pollfd ready = {fd, POLLIN, 0};
  if (write(fd, command, strlen(command)) < 0 || poll(&ready, 1, 2000) != 1) {
    return -1;
  }
  return read(fd, reply, size);
}

int main(void) {
  char reply[128];
  say("VORN forever!!!");
  say("Checking port:  ttyUSB1");
  int fd = openLine("/dev/ttyUSB1");
  if (fd < 0 || exchange(fd, "AT\r\n", reply, sizeof reply) <= 0 ||
      exchange(fd, "AT+CGMM\r\n", reply, sizeof reply) <= 0) {
    return 1;
  }
  say("Found modem on port: ttyUSB1");
  closeLine(fd);
  fd = openLine("/dev/ttyUSB1");
  say("END");
  closeLine(fd);
  return 0;
}
