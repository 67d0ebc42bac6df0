#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "descriptor.hpp"

namespace modemsim {

// A pseudo-terminal: the master side for the peer, the slave side a real
// kernel terminal for the program under test. The slave is held open too, so
// its settings survive the program's close and the master never sees EIO.
class Pty {
 public:
  Pty();  // throws std::system_error
  // Plays the peer on an existing terminal instead, such as the device side of
  // a USB serial link (a gadget's ttyGS). It is set raw, so that nothing comes
  // back as echo; it is not the program's side, so it cannot be hung up or
  // made root-only from here. Throws std::system_error.
  explicit Pty(const std::string& devicePath);
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  // -1 once hung up.
  [[nodiscard]] int master() const { return master_.get(); }
  [[nodiscard]] const std::string& slavePath() const { return slavePath_; }

  // The slave's settings as the program left them.
  [[nodiscard]] termios lineSettings() const;
  // Whether the slave is marked for exclusive use; none where that cannot be
  // read (qemu-user, an attached line).
  [[nodiscard]] std::optional<bool> exclusiveMark() const;
  // Leaves the slave to root alone: further unprivileged opens are refused.
  void revokeAccess() const;
  // Hangs the slave up, as an unplugged USB device is: every open file of the
  // slave reads end of file, and the master is closed.
  void hangUp();

 private:
  // Closed with their owner: a constructor that throws half-way leaves nothing open.
  descriptor::Owned master_;
  descriptor::Owned heldSlave_;
  std::string slavePath_;
};

}  // namespace modemsim
