/* The floor for a whole run: the system calls a run that finds the modem on
 * ttyUSB1 cannot do without, and nothing else. Same start-up checks (standard
 * descriptors, signal dispositions), same log lines, same device set-up (the
 * UUCP lock files looked for under each name of the port before the open,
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
  signal(SIGHUP, onTerminate);
  signal(SIGINT, onTerminate);
  signal(SIGTERM, onTerminate);
}

static struct termios found;

/* Whether a UUCP lock file names the port: each lock directory once. */
static int lockFileFor(const char* name) {
  static const char* const directories[] = {"/run/lock", "/var/lock"};
  struct stat seen[2];
  char lock[PATH_MAX];
  for (int i = 0; i < 2; ++i) {
    if (stat(directories[i], &seen[i]) != 0 ||
        (i == 1 && seen[0].st_dev == seen[1].st_dev && seen[0].st_ino == seen[1].st_ino)) {
      continue;
    }
    snprintf(lock, sizeof lock, "%s/LCK..%s", directories[i], name);
    const int fd = open(lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return 1;
    }
  }
  return 0;
}

/* Whether a lock file names a link in `directory` to `device`, by the link's
 * name or by its path below /dev with '/' as '_'. */
static int linkHeld(const char* directory, dev_t device) {
  DIR* listing = opendir(directory);
  int held = 0;
  if (listing == NULL) {
    return 0;
  }
  for (struct dirent* entry; !held && (entry = readdir(listing)) != NULL;) {
    char link[PATH_MAX];
    char target[PATH_MAX];
    char resolved[2 * PATH_MAX];
    struct stat seen;
    snprintf(link, sizeof link, "%s/%s", directory, entry->d_name);
    const ssize_t length = entry->d_type == DT_LNK ? readlink(link, target, sizeof target - 1) : -1;
    if (length <= 0) {
      continue;
    }
    target[length] = '\0';
    if (target[0] == '/' && strncmp(target, "/dev/", 5) != 0) {
      continue;
    }
    snprintf(resolved, sizeof resolved, target[0] == '/' ? "%.0s%s" : "%s/%s", directory, target);
    if (stat(resolved, &seen) == 0 && S_ISCHR(seen.st_mode) && seen.st_rdev == device) {
      char below[PATH_MAX];
      snprintf(below, sizeof below, "%s", link + 5);
      for (char* slash = strchr(below, '/'); slash != NULL; slash = strchr(slash, '/')) {
        *slash = '_';
      }
      held = lockFileFor(entry->d_name) || lockFileFor(below);
    }
  }
  closedir(listing);
  return held;
}

/* Whether a lock file names the device by its own name or by a link to it
 * in /dev, /dev/serial/by-id or /dev/serial/by-path. */
static int heldByName(const char* path) {
  struct stat device;
  return stat(path, &device) == 0 &&
         (lockFileFor(strrchr(path, '/') + 1) || linkHeld("/dev", device.st_rdev) ||
          linkHeld("/dev/serial/by-id", device.st_rdev) || linkHeld("/dev/serial/by-path", device.st_rdev));
}

static int openLine(const char* path) {
  if (heldByName(path)) {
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
