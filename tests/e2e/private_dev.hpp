#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// One name in the private /dev.
struct DevEntry {
  std::string name;       // a path below /dev: "ttyUSB1", "serial/by-id/usb-X"
  std::string boundFrom;  // device bind-mounted under the name; empty for a regular file or a link
  std::string linkTo;     // where the name, a symbolic link, points: "../../ttyUSB1"
};

// What one run of the program did.
struct Outcome {
  int exitStatus = -1;  // -1 unless it exited normally
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  std::vector<std::string> lines;  // standard error, line by line
  std::string standardOutput;
  std::chrono::milliseconds elapsed{0};             // from the fork that ran
  std::chrono::milliseconds afterSignal{-1};        // from the options' signal to the end; -1: none sent
  std::chrono::system_clock::time_point startedAt;  // the wall clock then
};

// The state a launcher may leave the program in, and what happens during the run.
struct RunOptions {
  std::string searchPath = "/usr/bin:/bin";  // PATH, the program's whole environment but `moreEnvironment`
  std::vector<std::string> moreEnvironment;  // "NAME=value" entries
  bool unprivileged = false;                 // run as testsupport::kNobody (the caller must be root)
  std::vector<int> closedDescriptors;        // of 0, 1 and 2
  bool withoutDevNull = false;               // /dev holds no "null"
  bool standardErrorWithoutReader = false;   // a pipe whose reader has gone
  bool sigchldIgnored = false;
  bool signalsBlocked = false;  // every signal that can be
  int signalDuringRun = 0;      // sent once `signalAfter` has passed, or `signalWhen` says so
  std::chrono::milliseconds signalAfter{0};
  std::function<bool()> signalWhen;  // asked every 10 ms, where given
  // A pipe the program waits on, set up, until its writers are closed: runs
  // that share it start together.
  int startGate[2] = {-1, -1};
  // Bind-mounted onto the lock directories (/run/lock); empty: an empty one.
  std::string lockDirectory;
  // With `lockDirectory`: /var/lock a directory of its own, this one
  // bind-mounted onto it, and `lockDirectory` onto /run/lock alone.
  std::string varLockDirectory;
  // A command the program is started through, its own arguments after it
  // (strace, to slow a call down).
  std::vector<std::string> launchedThrough;
};

// Why a private mount namespace cannot be had here; empty when it can.
std::string whyNoPrivateDev();
// Why the program cannot be started as a second, unprivileged user here
// (it needs root); empty when it can.
std::string whyNotUnprivileged();

// Runs the program in a mount namespace of its own whose /dev holds only
// `dev` and "null". Several may run at once.
Outcome runInPrivateDev(const std::vector<DevEntry>& dev, const RunOptions& options = {});
// The same for another program, `command` (a dialer), to its end.
Outcome runCommandInPrivateDev(const std::vector<DevEntry>& dev, const std::vector<std::string>& command,
                               const RunOptions& options);

// Another program holding a port, run in a private /dev (as the program is,
// with `options`) in the background: its standard input a pipe that stays
// open, its output dropped. Ended with its process group when this goes.
class Holder {
 public:
  Holder(const std::vector<DevEntry>& dev, const std::vector<std::string>& command, const RunOptions& options);
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// The message of a log line: what follows a "YYYY/MM/DD hh:mm:ss " stamp.
// A line without a well-formed stamp comes back marked as such.
std::string messageOf(const std::string& line);

}  // namespace e2e
