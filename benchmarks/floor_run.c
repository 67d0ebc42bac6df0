/* The floor for a whole run: the system calls a run that finds the modem on
 * ttyUSB1 cannot do without, and nothing else. Same start-up checks (standard
 * descriptors, signal dispositions), same log lines, same device set-up (the
 * UUCP lock files that name the port looked for before the open and again
 * once it is held, in lock directories opened once; or, built with
 * KERNEL_NAME_ONLY, the lock under its kernel name alone before the open;
 * the lock taken, the line discipline and the other holder's mark read
 * first, the mark set before the settings, the settings found put back on
 * the probe's close, the output queue read before each close), same two
 * exchanges, the device opened again at the end. */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* One line, stamped, in one system call. */
static void say(const char* message) {
  char stamp[32];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  struct iovec parts[3] = {{stamp, strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local)},
                           {(void*)message, strlen(message)},
                           {"\n", 1}};
  (void)!writev(STDERR_FILENO, parts, 3);
}

static void onTerminate(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

static void prepare(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      open("/dev/null", O_RDWR);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  sigset_t terminating;
  sigset_t before;
  sigemptyset(&terminating);
  sigaddset(&terminating, SIGHUP);
  sigaddset(&terminating, SIGINT);
  sigaddset(&terminating, SIGTERM);
  sigaddset(&terminating, SIGABRT);
  sigprocmask(SIG_BLOCK, &terminating, &before);
  signal(SIGHUP, onTerminate);
  signal(SIGINT, onTerminate);
  signal(SIGTERM, onTerminate);
  signal(SIGABRT, onTerminate);
  sigprocmask(SIG_SETMASK, &before, NULL);
}

static struct termios found;

#ifdef KERNEL_NAME_ONLY
/* The lock looked for under the port's kernel name alone, before the open:
 * what a dialer given that name would see. */
static int heldByName(const char* path, const struct stat* device) {
  static const char* const directories[] = {"/run/lock", "/var/lock"};
  struct stat seen[2];
  char lock[PATH_MAX];
  (void)device;
  for (int i = 0; i < 2; ++i) {
    if (stat(directories[i], &seen[i]) != 0 ||
        (i == 1 && seen[0].st_dev == seen[1].st_dev && seen[0].st_ino == seen[1].st_ino)) {
      continue;
    }
    snprintf(lock, sizeof lock, "%s/LCK..%s", directories[i], strrchr(path, '/') + 1);
    const int fd = open(lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return 1;
    }
  }
  return 0;
}
#else
/* Whether the entry `name` in `directory` of /dev is `device`: a node, or a
 * link (one step, within /dev) to it. */
static int names(const char* directory, const char* name, dev_t device) {
  char path[PATH_MAX];
  char target[PATH_MAX];
  struct stat seen;
  snprintf(path, sizeof path, "%s/%s", directory, name);
  if (lstat(path, &seen) == 0 && S_ISLNK(seen.st_mode)) {
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) {
      return 0;
    }
    target[length] = '\0';
    snprintf(path, sizeof path, target[0] == '/' ? "%.0s%s" : "%s/%s", directory, target);
    if (strncmp(path, "/dev/", 5) != 0 || lstat(path, &seen) != 0) {
      return 0;
    }
  }
  return S_ISCHR(seen.st_mode) && seen.st_rdev == device;
}

/* Whether a lock file names the port: each lock directory (opened once a
 * run) read from its start, each LCK..NAME in it followed to its device (in
 * /dev, or by-id and by-path by either name), LCK.MMM.mmm by number. */
static int heldByName(const char* path, const struct stat* device) {
  static const char* const directories[] = {"/run/lock", "/var/lock"};
  static DIR* listings[2];
  static int opened = 0;
  char number[32];
  snprintf(number, sizeof number, "LCK.%03u.%03u", major(device->st_rdev), minor(device->st_rdev));
  if (!opened) {
    struct stat seen[2];
    for (int i = 0; i < 2; ++i) {
      if (stat(directories[i], &seen[i]) == 0 &&
          (i == 0 || seen[0].st_dev != seen[1].st_dev || seen[0].st_ino != seen[1].st_ino)) {
        listings[i] = opendir(directories[i]);
      }
    }
    opened = 1;
  }
  for (int i = 0; i < 2; ++i) {
    if (listings[i] == NULL) {
      continue;
    }
    rewinddir(listings[i]);
    for (struct dirent* entry; (entry = readdir(listings[i])) != NULL;) {
      const char* name = entry->d_name + 5;
      if (strcmp(entry->d_name, number) == 0 ||
          (strncmp(entry->d_name, "LCK..", 5) == 0 &&
           (strcmp(name, strrchr(path, '/') + 1) == 0 || names("/dev", name, device->st_rdev) ||
            names("/dev/serial/by-id", name, device->st_rdev) ||
            names("/dev/serial/by-path", name, device->st_rdev)))) {
        return 1;
      }
    }
  }
  return 0;
}
#endif

static int openLine(const char* path) {
  struct stat device;
  if (stat(path, &device) != 0 || heldByName(path, &device)) {
    return -1;
  }
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int exclusive = 0;
  int discipline = N_TTY;
  struct termios tio;
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || (ioctl(fd, TIOCGETD, &discipline) == 0 && discipline != N_TTY) ||
      (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) || tcgetattr(fd, &tio) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    return -1;
  }
#ifndef KERNEL_NAME_ONLY
  /* Looked at again once held, on the device open. */
  struct stat open;
  if (fstat(fd, &open) != 0 || open.st_rdev != device.st_rdev || open.st_ino != device.st_ino ||
      heldByName(path, &open)) {
    return -1;
  }
#endif
  found = tio;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    return -1;
  }
  return fd;
}

static void closeLine(int fd, int putBack) {
  if (putBack) {
    tcsetattr(fd, TCSANOW, &found);
  }
  ioctl(fd, TIOCNXCL);
  int queued = 0;
  ioctl(fd, TIOCOUTQ, &queued);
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
  prepare();
  say("VORN forever!!!");
  say("Checking port:  ttyUSB1");
  int fd = openLine("/dev/ttyUSB1");
  if (fd < 0 || exchange(fd, "AT\r\n", reply, sizeof reply) <= 0 ||
      exchange(fd, "AT+CGMM\r\n", reply, sizeof reply) <= 0) {
    return 1;
  }
  say("Found modem on port: ttyUSB1");
  closeLine(fd, 1);
  fd = openLine("/dev/ttyUSB1");
  say("END");
  closeLine(fd, 0);
  return 0;
}
