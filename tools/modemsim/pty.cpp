#include "pty.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace modemsim {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Pty::Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (master_.get() < 0) {
    fail("posix_openpt");
  }
  char name[64];
  if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0 ||
      ::ptsname_r(master_.get(), name, sizeof name) != 0) {
    fail("pty set-up");
  }
  slavePath_ = name;
  heldSlave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (heldSlave_.get() < 0) {
    fail("open pty slave");
  }
  // Cooked, as a new terminal is, but without echo: once the program has put
  // these settings back, a late reply would otherwise come back to the modem
  // through our held slave, and it would answer its own words. A real port
  // that nobody holds runs no line discipline, so a modem never sees that.
  termios tio{};
  if (::tcgetattr(heldSlave_.get(), &tio) != 0) {
    fail("tcgetattr");
  }
  tio.c_lflag &= ~tcflag_t{ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE};
  if (::tcsetattr(heldSlave_.get(), TCSANOW, &tio) != 0) {
    fail("tcsetattr");
  }
}

Pty::Pty(const std::string& devicePath)
    : master_(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)), slavePath_(devicePath) {
  if (master_.get() < 0) {
    fail(devicePath.c_str());
  }
  termios tio{};
  if (::tcgetattr(master_.get(), &tio) != 0) {
    fail("set the device raw");
  }
  ::cfmakeraw(&tio);
  if (::tcsetattr(master_.get(), TCSANOW, &tio) != 0) {
    fail("set the device raw");
  }
}

Pty::~Pty() { hangUp(); }

termios Pty::lineSettings() const {
  termios tio{};
  if (::tcgetattr(master_.get(), &tio) != 0) {
    fail("tcgetattr");
  }
  return tio;
}

std::optional<bool> Pty::exclusiveMark() const {
  int exclusive = 0;
  if (heldSlave_.get() < 0 || ::ioctl(heldSlave_.get(), TIOCGEXCL, &exclusive) != 0) {
    return std::nullopt;
  }
  return exclusive != 0;
}

void Pty::revokeAccess() const {
  if (::fchmod(heldSlave_.get(), 0600) != 0 || ::fchown(heldSlave_.get(), 0, 0) != 0) {
    fail("revoke access");
  }
}

void Pty::hangUp() {
  // Closing the master hangs the slave up, but a reader woken before that
  // completes sees EIO instead of end of file. Hanging the slave up first
  // makes every reader see end of file at once, as on a USB unplug. It needs
  // root and qemu-user does not translate it; closing is then all there is.
  if (heldSlave_.get() >= 0) {
    (void)::ioctl(heldSlave_.get(), TIOCVHANGUP);
  }
  heldSlave_.reset();
  master_.reset();
}

}  // namespace modemsim
