#include "serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>

#include "clocks.hpp"
#include "descriptor.hpp"
#include "holders.hpp"

namespace serial {

using error::Error;
using error::Result;
using error::Status;
using Clock = clocks::Steady;

// How far this program's settings went in.
enum Stage : std::sig_atomic_t {
  foundOnly,    // none of ours: the device has those found
  oursGoingIn,  // being set
  oursIn,       // as the device reports them
};

// Read by close() and by a terminating signal's handler alike, so that
// neither keeps a copy of its own. The handler runs on the same thread:
// volatile sig_atomic_t is all the ordering it needs, and all that every
// board's C library offers without locks.
struct OpenLine {
  volatile std::sig_atomic_t fd = -1;
  termios saved{};    // the device's settings when it was opened
  termios applied{};  // ours, as the device reported them once set
  volatile std::sig_atomic_t stage = foundOnly;
  volatile std::sig_atomic_t keep = 0;       // the settings stay at close
  volatile std::sig_atomic_t clearMark = 0;  // whether the exclusive-use mark is known to be ours
  OwnLocks locks;                            // from before the open to the close
};

namespace {

Error openError(int errnum) {
  switch (errnum) {
    case EBUSY:
      return Error("Serial port busy");
    case EACCES:
      return Error("Permission denied");
    default:
      return error::systemError(errnum);
  }
}

Error invalidPort(std::string_view context, const Error& cause) {
  return cause.context(context).context("Invalid serial port");
}

Result<speed_t> speedCode(std::int32_t baudrate) {
  struct Speed {
    std::int32_t bitsPerSecond;
    speed_t code;
  };
  static constexpr Speed kSpeeds[] = {
      {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Speed& speed : kSpeeds) {
    if (speed.bitsPerSecond == baudrate) {
      return speed.code;
    }
  }
  return Error("unsupported speed: " + std::to_string(baudrate) + " bit/s");
}

// Bytes must arrive exactly as the modem sends them, CRs included.
constexpr tcflag_t kLocalModesOff = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN;
constexpr tcflag_t kInputModesOff =
    IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF;
constexpr tcflag_t kReceiverOn = CREAD | CLOCAL;  // modem-status lines ignored
constexpr tcflag_t kParityAndTwoStopBits = PARENB | PARODD | CMSPAR | CSTOPB;

void makeRaw(termios& tio) {
  tio.c_cflag |= kReceiverOn;
  tio.c_cflag &= ~tcflag_t{CRTSCTS};
  tio.c_lflag &= ~kLocalModesOff;
  tio.c_iflag &= ~kInputModesOff;
  tio.c_oflag &= ~tcflag_t{OPOST};
  // A read returns as soon as one byte is there; the wait itself is bounded by poll.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

// At the last close of a USB serial port the kernel waits, up to the port's
// closing_wait (30 s by default), for output the device has not taken: a
// hung modem would hold the run that long. A signal ends that wait, so a
// close with output queued runs under a repeating timer. Async-signal-safe.
constexpr std::chrono::milliseconds kCloseBound{200};
constexpr std::chrono::milliseconds kCloseRetry{50};  // if the first signal came before the wait

// A SIGALRM that is not the close's own timer's (another process's kill or
// sigqueue, a launcher's timer that ran out meanwhile) came during the
// close: it acts once the port is released (Port::close).
volatile std::sig_atomic_t alarmCame = 0;

void wakeOnly(int /*sig*/, siginfo_t* info, void* /*context*/) {
  if (info->si_code != SI_KERNEL) {  // the kernel's, for a timer
    alarmCame = 1;
  }
}

timeval asTimeval(std::chrono::milliseconds span) {
  return {static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>(span.count() % 1000 * 1000)};
}

int closeBounded(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0) {
    return ::close(fd);
  }
  sigset_t alarm;
  sigset_t mask;
  ::sigemptyset(&alarm);
  ::sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_BLOCK, &alarm, &mask);
  struct sigaction wake = {};
  struct sigaction before = {};
  wake.sa_sigaction = wakeOnly;
  wake.sa_flags = SA_SIGINFO;  // no SA_RESTART: the wait is to end
  ::sigaction(SIGALRM, &wake, &before);
  // A timer the launcher left running (it survives exec) is stopped for the
  // close; one that ran out before, or a SIGALRM held back by the caller's
  // mask, is pending now, before the close's own timer runs.
  const itimerval off{};
  itimerval inherited{};
  ::setitimer(ITIMER_REAL, &off, &inherited);
  sigset_t pending;
  ::sigpending(&pending);
  if (::sigismember(&pending, SIGALRM) == 1) {
    alarmCame = 1;
  }
  const itimerval timer{asTimeval(kCloseRetry), asTimeval(kCloseBound)};
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  const int closed = ::close(fd);
  const int failure = errno;
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  // The launcher's timer goes on, later by the time the close took at most.
  ::setitimer(ITIMER_REAL, &inherited, nullptr);
  errno = failure;
  return closed;
}

bool sameSettings(const termios& one, const termios& other) {
  return one.c_iflag == other.c_iflag && one.c_oflag == other.c_oflag && one.c_cflag == other.c_cflag &&
         one.c_lflag == other.c_lflag && one.c_line == other.c_line &&
         std::equal(std::begin(one.c_cc), std::end(one.c_cc), std::begin(other.c_cc)) &&
         ::cfgetispeed(&one) == ::cfgetispeed(&other) && ::cfgetospeed(&one) == ::cfgetospeed(&other);
}

// The last look before anything is put back: a process that opened the port
// meanwhile (root passes the mark; the dialers take no flock) and set it up
// its own way keeps its settings, and the mark it works under.
bool asLeft(const OpenLine& line, int fd) {
  if (line.stage == oursGoingIn) {
    return true;  // cut short while ours went in
  }
  termios now{};
  return ::tcgetattr(fd, &now) == 0 && sameSettings(now, line.stage == oursIn ? line.applied : line.saved);
}

// Gives the device its settings back (unless kept), clears the mark (if
// ours), both only as the last look allows, and closes it within the close
// bound. Async-signal-safe.
int putBackAndClose(OpenLine& line) {
  const int fd = line.fd;
  if (fd < 0) {
    return 0;
  }
  const bool restore = line.stage != foundOnly && line.keep == 0;
  if ((restore || line.clearMark != 0) && asLeft(line, fd)) {
    // On a terminal that another process keeps open the mark would outlive
    // the close. Cleared first: a signal that comes once the settings are
    // back finds nothing left to do, one before does it all again.
    if (line.clearMark != 0) {
      (void)::ioctl(fd, TIOCNXCL);
    }
    // Settings belong to the device and outlast the close; TCSANOW, as
    // output that is stuck must not hold the close.
    if (restore) {
      (void)::tcsetattr(fd, TCSANOW, &line.saved);
    }
  }
  const int closed = closeBounded(fd);
  line.fd = -1;
  return closed;
}

// The line a terminating signal's handler releases: the program holds one
// port at a time. The pointer is read only while the flag, set after it,
// says so; the fences keep the two in that order for the handler.
OpenLine* released = nullptr;
volatile std::sig_atomic_t releasePublished = 0;

void publishRelease(OpenLine* line) {
  if (releasePublished == 0) {  // else another port holds it
    released = line;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    releasePublished = 1;
  }
}

void withdrawRelease(const OpenLine* line) {
  if (releasePublished != 0 && released == line) {
    releasePublished = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    released = nullptr;
  }
}

// A hang-up that keeps reporting itself while the read or write has nothing
// to do would otherwise spin until the bound.
bool hungUp(short revents) { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

// Waits for `events` on `fd` until `deadline` (the first poll `firstWait`,
// where given): the events seen, 0 when the time ran out.
Result<short> await(int fd, short events, Clock::time_point deadline,
                    std::optional<std::chrono::milliseconds> firstWait = std::nullopt) {
  const int ready = descriptor::awaitUntil(fd, events, deadline, firstWait);
  if (ready < 0) {
    return error::systemError(errno);
  }
  return static_cast<short>(ready);
}

// Speed, 8 data bits, no parity and one stop bit, on top of `tio`.
Status lineMode(termios& tio, std::int32_t baudrate) {
  ASSIGN_OR_RETURN(const speed_t speed, speedCode(baudrate));
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
    return error::systemError(errno);
  }
  tio.c_cflag = (tio.c_cflag & ~tcflag_t{CSIZE}) | CS8;
  tio.c_cflag &= ~kParityAndTwoStopBits;  // no parity, one stop bit
  tio.c_iflag &= ~tcflag_t{INPCK};
  return {};
}

// Marks the line `fd` for exclusive use; `markIsOurs`: nobody else held the
// mark, so the one set here is ours to clear. What close is to undo is
// recorded in `line` before anything changes.
Status mark(OpenLine& line, int fd, bool markIsOurs) {
  line.fd = fd;
  if (::tcgetattr(fd, &line.saved) != 0) {
    return invalidPort("error getting term settings", error::systemError(errno));
  }
  // Only a mark known to be ours is cleared at close; one whose owner is
  // unknown is left for the kernel to drop at the last close.
  line.clearMark = markIsOurs ? 1 : 0;
  // Root ignores this mark; for everyone else further opens fail with EBUSY.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    return error::systemError(errno);
  }
  return {};
}

// Raw 8N1 at `baudrate`, on top of the settings found.
Status setUp(OpenLine& line, std::int32_t baudrate) {
  termios tio = line.saved;
  makeRaw(tio);
  if (Status mode = lineMode(tio, baudrate); !mode.ok()) {
    return invalidPort("error configuring port", mode.error());
  }
  // Raw and the line mode in one call. Some USB serial drivers keep their
  // own speed and accept any: only a failing call counts.
  line.stage = oursGoingIn;
  if (::tcsetattr(line.fd, TCSANOW, &tio) != 0) {
    return invalidPort("error setting term settings", error::systemError(errno));
  }
  // As the device reports them (9600 on such a driver), for the last look.
  if (::tcgetattr(line.fd, &line.applied) != 0) {
    line.applied = tio;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);  // applied is complete before the handler may read it
  line.stage = oursIn;
  return {};
}

}  // namespace

Error closedPortError() { return Error("Port has been closed"); }

Result<Port> Port::open(const std::string& path, std::int32_t baudrate) {
  Named named{path};
  if (heldByName(named)) {
    return openError(EBUSY);  // a dialer's: not even opened
  }
  // From here the destructor undoes the set-up on every failure, and a
  // terminating signal's handler too.
  Port port(std::make_unique<OpenLine>());
  publishRelease(port.line_.get());
  // Held by the dialers' own convention too while it is probed: a dialer
  // started meanwhile is refused, rather than undone by the put-back.
  if (named.node.st_mode != 0 && !takeOwnLocks(named, port.line_->locks)) {
    return openError(EBUSY);
  }
  // Non-blocking so that the open cannot hang on modem-control lines, and no
  // later read or write can wait past its bound.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return openError(errno);
  }
  const Holds holds = holdsOn(fd);
  if (holds == Holds::another) {
    (void)closeBounded(fd);  // the mark and the settings are the holder's
    return openError(EBUSY);
  }
  RETURN_IF_ERROR(mark(*port.line_, fd, holds == Holds::none));
  // Held now: a dialer that locked the port since the first look, or a path
  // that led to another device meanwhile, is seen before anything is sent
  // or set, and the port closed with only our mark undone.
  if (heldByNameOnceHeld(fd, named)) {
    return openError(EBUSY);
  }
  RETURN_IF_ERROR(setUp(*port.line_, baudrate));
  return port;
}

Port::Port(std::unique_ptr<OpenLine> line) : line_(std::move(line)) {}

Port::Port(Port&& other) noexcept = default;

Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    (void)close();
    line_ = std::move(other.line_);
  }
  return *this;
}

Port::~Port() { (void)close(); }

int Port::fd() const { return line_ ? static_cast<int>(line_->fd) : -1; }

Status Port::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  const int fd = this->fd();
  if (fd < 0) {
    return closedPortError();
  }
  const auto notAccepted = [&] { return Error("not accepted within " + error::durationText(timeout)); };
  // The time counts from the first write that leaves bytes over: most take
  // them all at once, and without a vDSO clock each reading is a system call.
  std::optional<Clock::time_point> deadline;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    const int cause = errno;
    if (written >= 0) {
      // A nearly full output queue takes part of the bytes: the rest follows.
      bytes.remove_prefix(static_cast<std::size_t>(written));
      if (bytes.empty()) {
        break;
      }
    } else if (cause != EINTR && cause != EAGAIN) {
      return error::systemError(cause);
    }
    // Also while the device takes a few bytes at a time, or signals keep coming.
    if (!deadline) {
      deadline = Clock::now() + timeout;
    } else if (Clock::now() >= *deadline) {
      return notAccepted();
    }
    if (written >= 0 || cause == EINTR) {
      continue;
    }
    // The device takes nothing now (its output suspended, a full queue).
    ASSIGN_OR_RETURN(const short ready, await(fd, POLLOUT, *deadline));
    if (ready == 0) {
      return notAccepted();
    }
    if (hungUp(ready)) {
      return closedPortError();
    }
  }
  return {};
}

Result<std::size_t> Port::read(std::span<char> buffer, std::chrono::milliseconds timeout) {
  const int fd = this->fd();
  if (fd < 0) {
    return closedPortError();
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  std::optional<std::chrono::milliseconds> wait = timeout;  // the clock was just read
  for (;;) {
    ASSIGN_OR_RETURN(const short ready, await(fd, POLLIN, deadline, std::exchange(wait, std::nullopt)));
    if (ready == 0) {
      return Error("no reply within " + error::durationText(timeout));
    }
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
    // Ready but empty: the device hung up (a USB modem that was unplugged).
    if (count == 0 || (errno == EAGAIN && hungUp(ready))) {
      return closedPortError();
    }
    // EAGAIN: another reader of the port took the bytes first; wait for the time left.
    if (errno != EAGAIN && errno != EINTR) {
      return error::systemError(errno);
    }
  }
}

void Port::keepLineSettings() {
  if (line_) {
    line_->keep = 1;
  }
}

Status Port::close() {
  if (!line_) {
    return {};
  }
  const std::unique_ptr<OpenLine> line = std::move(line_);
  const int closed = putBackAndClose(*line);
  const int failure = errno;
  releaseOwnLocks(line->locks);  // once the port is as it was found
  // Only now: a signal until here still finds the port and releases it
  // within the bound. Closed, its number is free, and no later release may touch it.
  withdrawRelease(line.get());
  if (alarmCame != 0) {
    alarmCame = 0;
    ::raise(SIGALRM);  // to its handler now: nothing of the port's is left to it
  }
  // Linux frees the descriptor even when the close is interrupted.
  if (closed != 0 && failure != EINTR) {
    return error::systemError(failure);
  }
  return {};
}

void releaseOpenPortOnSignal() {
  if (releasePublished == 0) {
    return;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  OpenLine* const line = released;
  releasePublished = 0;
  // The close at the process's end could not be cut short: its wait ignores signals.
  (void)putBackAndClose(*line);
  releaseOwnLocks(line->locks);
}

}  // namespace serial
