#include "line_settings.hpp"

#include <cstdio>

namespace testsupport {

std::string describeSettings(const termios& tio) {
  char text[128];
  std::snprintf(text, sizeof text, "iflag %#o oflag %#o cflag %#o lflag %#o speed %u/%u cc", tio.c_iflag, tio.c_oflag,
                tio.c_cflag, tio.c_lflag, ::cfgetispeed(&tio), ::cfgetospeed(&tio));
  std::string described = text;
  for (const cc_t c : tio.c_cc) {
    described += ' ' + std::to_string(c);
  }
  return described;
}

std::string notTheLineSetUp(const termios& tio) {
  std::string wrong;
  const auto expect = [&](bool holds, const char* what) {
    if (!holds) {
      wrong += std::string(wrong.empty() ? "" : ", ") + what;
    }
  };
  // Every flag the program sets or clears. A pty reads CS8 and CREAD back set
  // and PARENB clear whatever was asked, so there those three cannot fail;
  // a USB serial device shows them as set.
  expect(::cfgetispeed(&tio) == B115200 && ::cfgetospeed(&tio) == B115200, "115200 both ways");
  expect((tio.c_lflag & (ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN)) == 0,
         "no local modes");
  expect((tio.c_iflag & (IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                         IXANY | IXOFF)) == 0,
         "no input processing");
  expect((tio.c_oflag & OPOST) == 0, "no output processing");
  expect((tio.c_cflag & CSIZE) == CS8, "8 data bits");
  expect((tio.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB)) == 0, "no parity, one stop bit");
  expect((tio.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD), "receiver on, modem-status lines ignored");
  expect((tio.c_cflag & CRTSCTS) == 0, "no hardware flow control");
  expect(tio.c_cc[VMIN] == 1 && tio.c_cc[VTIME] == 0, "VMIN 1 VTIME 0");
  return wrong;
}

}  // namespace testsupport
