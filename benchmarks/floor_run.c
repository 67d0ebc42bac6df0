/* The floor for a whole run: the system calls a run that finds the modem on
 * ttyUSB1 cannot do without, and nothing else. Same start-up checks (standard
 * descriptors, signal dispositions), same log lines, same device set-up (the
 * UUCP lock files that name the port looked for before the open and again
 * once it is held, in lock directories opened once; or, built with
 * KERNEL_NAME_ONLY, the lock under its kernel name alone before the open;
 * a UUCP lock of its own made before the open (written under a name of its
 * own, then linked into place, the uucp user's where root runs it), under
 * the port's name and its kernel name where that differs, and removed after
 * the close; the
 * lock taken, the line discipline and the other holder's mark read first,
 * the mark set before the settings, the settings read back once set and
 * again before the settings found are put back on the probe's close, the
 * output queue read before each close), a handler for every terminating
 * signal, same two exchanges, the device opened again at the end. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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

static const int terminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

static void prepare(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      open("/dev/null", O_RDWR);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (size_t i = 0; i < sizeof terminating / sizeof terminating[0]; ++i) {
    signal(terminating[i], onTerminate);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    signal(sig, onTerminate);
  }
  sigprocmask(SIG_SETMASK, &before, NULL);
}

/* The lock files this run holds on the port it has open. */
static char ownLocks[2][PATH_MAX];
static int ownLockCount = 0;

/* The uucp user's id where this runs as root, from /etc/passwd, read once;
 * -1 otherwise. */
static int lockOwner(void) {
  static int owner = -2;
  if (owner == -2) {
    owner = -1;
    char text[16384];
    const int fd = geteuid() == 0 ? open("/etc/passwd", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    const ssize_t count = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) {
      close(fd);
    }
    if (count > 0) {
      text[count] = '\0';
      const char* line = strncmp(text, "uucp:", 5) == 0 ? text : strstr(text, "\nuucp:");
      const char* field = line != NULL ? strchr(strchr(line + 1, ':') + 1, ':') : NULL;
      owner = field != NULL ? atoi(field + 1) : -1;
    }
  }
  return owner;
}

/* LCK..NAME with this process's id, ten columns and a newline: written
 * whole under a name of its own, then linked into place. */
static void makeLock(const char* directory, const char* name) {
  char* const path = ownLocks[ownLockCount];
  char temporary[PATH_MAX];
  char content[16];
  snprintf(path, PATH_MAX, "%s/LCK..%s", directory, name);
  snprintf(temporary, sizeof temporary, "%s/LTMP.%d", directory, (int)getpid());
  const int length = snprintf(content, sizeof content, "%10d\n", (int)getpid());
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const int owner = lockOwner();
    const int filled = fchmod(fd, 0644) == 0 && (owner < 0 || fchown(fd, (uid_t)owner, (gid_t)-1) == 0) &&
                       write(fd, content, (size_t)length) == length;
    close(fd);
    if (filled && link(temporary, path) == 0) {
      ++ownLockCount;
    }
    unlink(temporary);
  }
  sigprocmask(SIG_SETMASK, &before, NULL);
}

/* In /var/lock where it exists, else /run/lock; under the kernel's name too. */
static void takeLocks(const char* path, const struct stat* device) {
  static const char* directory = NULL;
  struct stat seen;
  if (directory == NULL) {
    directory = stat("/var/lock", &seen) == 0 ? "/var/lock" : "/run/lock";
  }
  makeLock(directory, strrchr(path, '/') + 1);
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/sys/dev/char/%u:%u", major(device->st_rdev), minor(device->st_rdev));
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    if (strcmp(strrchr(target, '/') + 1, strrchr(path, '/') + 1) != 0) {
      makeLock(directory, strrchr(target, '/') + 1);
    }
  }
}

/* Each removed while it still holds this process's id. */
static void releaseLocks(void) {
  char content[16];
  char expected[16];
  snprintf(expected, sizeof expected, "%10d\n", (int)getpid());
  for (; ownLockCount > 0; --ownLockCount) {
    const char* const path = ownLocks[ownLockCount - 1];
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t count = read(fd, content, sizeof content);
      close(fd);
      if (count == (ssize_t)strlen(expected) && memcmp(content, expected, (size_t)count) == 0) {
        unlink(path);
      }
    }
  }
}

static struct termios found;
static struct termios applied;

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

/* Whether the lock file `name` in `directory` holds a live process's id,
 * not this run's own. */
static int live(const char* directory, const char* name) {
  char path[PATH_MAX];
  char content[64];
  struct stat file;
  snprintf(path, sizeof path, "%s/%s", directory, name);
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  const ssize_t count = fstat(fd, &file) == 0 ? read(fd, content, sizeof content - 1) : -1;
  close(fd);
  if (count <= 0) {
    return 1;
  }
  content[count] = '\0';
  const pid_t pid = (pid_t)atoi(content);
  return pid > 0 && pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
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
      if ((strcmp(entry->d_name, number) == 0 ||
           (strncmp(entry->d_name, "LCK..", 5) == 0 &&
            (strcmp(name, strrchr(path, '/') + 1) == 0 || names("/dev", name, device->st_rdev) ||
             names("/dev/serial/by-id", name, device->st_rdev) ||
             names("/dev/serial/by-path", name, device->st_rdev)))) &&
          live(directories[i], entry->d_name)) {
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
  takeLocks(path, &device);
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
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || tcgetattr(fd, &applied) != 0) {
    return -1;
  }
  return fd;
}

static int sameSettings(const struct termios* one, const struct termios* other) {
  return one->c_iflag == other->c_iflag && one->c_oflag == other->c_oflag && one->c_cflag == other->c_cflag &&
         one->c_lflag == other->c_lflag && one->c_line == other->c_line &&
         memcmp(one->c_cc, other->c_cc, sizeof one->c_cc) == 0 && cfgetispeed(one) == cfgetispeed(other) &&
         cfgetospeed(one) == cfgetospeed(other);
}

static void closeLine(int fd, int putBack) {
  struct termios now;
  /* The last look: only settings still as this run left them go back. */
  if (tcgetattr(fd, &now) == 0 && sameSettings(&now, &applied)) {
    if (putBack) {
      tcsetattr(fd, TCSANOW, &found);
    }
    ioctl(fd, TIOCNXCL);
  }
  int queued = 0;
  ioctl(fd, TIOCOUTQ, &queued);
  close(fd);
  releaseLocks();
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
