#pragma once

namespace process {

// Makes the process safe whatever state its launcher left it in:
// - each of standard input, output and error that is closed is opened on
//   /dev/null (or, without it, on a descriptor that takes no I/O), so that
//   no device opened later takes its number;
// - SIGPIPE is ignored (the log's reader may have gone), and SIGTTOU and
//   SIGTTIN too, so that a run in the background is never stopped;
// - SIGINT, SIGTERM, SIGHUP and SIGABRT (an abort), unless they were
//   ignored at start (nohup, a background job), run `release` and then end
//   the process by that same signal. `release` must be async-signal-safe.
void prepare(void (*release)());

}  // namespace process
