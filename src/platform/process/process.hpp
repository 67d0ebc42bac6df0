#pragma once

namespace process {

// Makes the process safe whatever state its launcher left it in:
// - each of standard input, output and error that is closed is opened on
//   /dev/null (or, without it, on a descriptor that takes no I/O), so that
//   no device opened later takes its number;
// - SIGPIPE is ignored (the log's reader may have gone), and SIGTTOU and
//   SIGTTIN too, so that a run in the background is never stopped;
// - every other signal whose default action ends the process (SIGHUP,
//   SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGALRM, SIGUSR1, the faults, the
//   real-time signals...), unless it was ignored at start (nohup, a
//   background job), runs `release` and then ends the process by that same
//   signal, with a core where its default makes one. `release` must be
//   async-signal-safe.
void prepare(void (*release)());

}  // namespace process
