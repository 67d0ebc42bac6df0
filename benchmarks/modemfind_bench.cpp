// Benchmarks, each against its floor in the same run:
//  - one request round trip on a pty against the same write, poll and read
//    made with bare system calls on the same pty;
//  - a whole run of the built program that finds a simulated modem on ttyUSB1
//    against a C program making only the system calls such a run needs.
// The whole runs need root: they run in a private /dev.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lockfile.hpp"
#include "modem.hpp"
#include "private_mounts.hpp"
#include "pty.hpp"
#include "simulated_modem.hpp"

namespace {

constexpr std::string_view kPing = "AT\r\n";
constexpr std::string_view kPingReply = "AT\r\r\nOK\r\n";

// Answers every "AT\r\n" on the pty's master at once, on a thread of its own.
class Peer {
 public:
  Peer() : thread_([this] { serve(); }) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    stopping_ = true;
    thread_.join();
  }
  [[nodiscard]] const std::string& slavePath() const { return pty_.slavePath(); }

 private:
  void serve() {
    std::array<char, 256> chunk{};
    while (!stopping_) {
      pollfd ready{pty_.master(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) {
        continue;
      }
      const ssize_t count = ::read(pty_.master(), chunk.data(), chunk.size());
      for (ssize_t i = 0; i < count; ++i) {
        if (chunk[static_cast<std::size_t>(i)] == '\r' &&
            ::write(pty_.master(), kPingReply.data(), kPingReply.size()) < 0) {
          return;
        }
      }
    }
  }

  modemsim::Pty pty_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Where the request benchmarks open the peer's pty: its own path, or its
// name in the private /dev once that hides /dev/pts.
std::string gPeerPath;
bool gPrivateDev = false;

void BM_RequestFloor(benchmark::State& state) {
  const int fd = ::open(gPeerPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    state.SkipWithError("cannot set the pty raw");
    ::close(fd);
    return;
  }
  std::array<char, 128> reply{};
  for (auto _ : state) {
    pollfd ready{fd, POLLIN, 0};
    if (::write(fd, kPing.data(), kPing.size()) < 0 || ::poll(&ready, 1, 2000) != 1 ||
        ::read(fd, reply.data(), reply.size()) != static_cast<ssize_t>(kPingReply.size())) {
      state.SkipWithError("floor: no whole reply");
      break;
    }
  }
  ::close(fd);
}

void BM_Request(benchmark::State& state) {
  const std::unique_ptr<modem::Modem> held = modem::New();
  auto& record = dynamic_cast<modem::modem&>(*held);
  if (!record.connect(gPeerPath).ok()) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  for (auto _ : state) {
    const error::Result<std::string_view> reply = record.makeSerialReq(kPing);
    if (!reply.ok() || reply.value() != kPingReply) {
      state.SkipWithError("makeSerialReq: no whole reply");
      break;
    }
  }
  (void)record.disconnect();
}

// Mounts a tmpfs over /dev holding ttyUSB1 (the simulated modem), ttyBench
// (the peer) and null, and a board's worth of other entries for the lock-name
// look-up to read: the virtual consoles, udev's by-id and by-path links to
// the modem's ports, and links that lead out of /dev.
bool enterPrivateDev(const std::string& modemPath, const std::string& peerPath) {
  char root[] = "/tmp/modemfind-bench-XXXXXX";
  if (::mkdtemp(root) == nullptr) {
    return false;
  }
  const std::string dir = root;
  std::vector<std::string> targets = {dir + "/ttyUSB1", dir + "/ttyBench", dir + "/null"};
  std::vector<std::string> sources = {modemPath, peerPath, "/dev/null"};
  for (int n = 0; n < 64; ++n) {
    targets.push_back(dir + "/tty" + std::to_string(n));
    sources.emplace_back();
  }
  for (const char* name : {"ttyAMA0", "ttyUSB0", "ttyUSB2", "ttyUSB3", "ttyUSB4", "console", "zero", "random"}) {
    targets.push_back(dir + "/" + name);
    sources.emplace_back();
  }
  std::vector<testsupport::Link> links = {
      {dir + "/stdin", "/proc/self/fd/0"}, {dir + "/fd", "/proc/self/fd"}, {dir + "/serial0", "ttyAMA0"}};
  for (const char port : {'0', '1', '2', '3', '4'}) {
    const std::string device = std::string("../../ttyUSB") + port;
    std::string byId = dir + "/serial/by-id/usb-SimTech__Incorporated_SimTech__Incorporated_0123456789ABCDEF-if0";
    byId.append(1, port).append("-port0");
    std::string byPath = dir + "/serial/by-path/platform-3f980000.usb-usb-0:1.3:1.";
    byPath.append(1, port).append("-port0");
    links.push_back({byId, device});
    links.push_back({byPath, device});
  }
  return testsupport::mountPrivateDev(dir, targets, sources,
                                      {dir + "/serial", dir + "/serial/by-id", dir + "/serial/by-path"},
                                      links) == nullptr;
}

// What the program asks before it opens a port: the lock files under every
// name of ttyUSB1, in the board's worth of /dev above.
void BM_LockLookUp(benchmark::State& state) {
  if (!gPrivateDev) {
    state.SkipWithError("needs root: the look-up reads a private /dev");
    return;
  }
  struct stat port = {};
  if (::stat("/dev/ttyUSB1", &port) != 0) {
    state.SkipWithError("no /dev/ttyUSB1 in the private /dev");
    return;
  }
  const lockfile::LockDirectories directories;
  for (auto _ : state) {
    benchmark::DoNotOptimize(directories.uucpLock({"/dev/ttyUSB1", port.st_rdev}));
  }
}

// Runs `program` once as a whole process, its standard error to `errFd`;
// what it used goes into `usage` (CPU time, peak resident memory).
bool runOnce(const char* program, int errFd, rusage& usage) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  char* argv[] = {const_cast<char*>(program), nullptr};
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether one run of `program` logs the modem as found.
bool findsTheModem(const char* program) {
  std::FILE* log = std::tmpfile();
  if (log == nullptr) {
    return false;
  }
  rusage usage{};
  const bool ran = runOnce(program, ::fileno(log), usage);
  std::array<char, 512> text{};
  std::rewind(log);
  const std::size_t length = std::fread(text.data(), 1, text.size() - 1, log);
  std::fclose(log);
  return ran && std::string_view(text.data(), length).find("Found modem on port: ttyUSB1\n") != std::string_view::npos;
}

double seconds(const timeval& span) {
  return static_cast<double>(span.tv_sec) + static_cast<double>(span.tv_usec) / 1e6;
}

void BM_WholeRun(benchmark::State& state, const char* program) {
  if (!gPrivateDev) {
    state.SkipWithError("needs root: the runs see a private /dev");
    return;
  }
  if (!findsTheModem(program)) {
    state.SkipWithError("the run does not find the simulated modem");
    return;
  }
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  double cpuSeconds = 0;
  long peakKiB = 0;
  for (auto _ : state) {
    rusage usage{};
    if (!runOnce(program, devNull, usage)) {
      state.SkipWithError("a run failed");
      break;
    }
    cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  ::close(devNull);
  // The run's own CPU time and resident memory, not this process's.
  state.counters["run_cpu_us"] = benchmark::Counter(cpuSeconds * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_KiB"] = static_cast<double>(peakKiB);
}

// Whether a run ended without figures. Google Benchmark 1.8 replaced the flag
// error_occurred with skipped, which a skip without an error also sets.
template <typename Result>
bool endedWithoutFigures(const Result& run) {
  if constexpr (requires { run.skipped; }) {
    return run.skipped != decltype(run.skipped){};
  } else {
    return run.error_occurred;
  }
}

// Shows every result and keeps the median of each for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !endedWithoutFigures(run)) {
        medians_[run.run_name.str()] = run.GetAdjustedRealTime();
        for (const auto& [name, counter] : run.counters) {
          counters_[run.run_name.str() + "/" + name] = counter.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of counter `name` of `measured` beside the floor's.
  void printCounter(const std::string& what, const std::string& name, const std::string& measured,
                    const std::string& floor) const {
    const auto m = counters_.find(measured + "/" + name);
    const auto f = counters_.find(floor + "/" + name);
    if (m == counters_.end() || f == counters_.end()) {
      std::printf("%s: not measured\n", what.c_str());
      return;
    }
    std::printf("%s: %.0f against the floor's %.0f (%.3f)\n", what.c_str(), m->second, f->second,
                m->second / f->second);
  }

  void printRatio(const std::string& what, const std::string& measured, const std::string& floor, double goal) const {
    const auto m = medians_.find(measured);
    const auto f = medians_.find(floor);
    if (m == medians_.end() || f == medians_.end()) {
      std::printf("%s: not measured\n", what.c_str());
      return;
    }
    std::printf("%s: %s / %s = %.3f (goal: at most %.2f)\n", what.c_str(), measured.c_str(), floor.c_str(),
                m->second / f->second, goal);
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool ownMounts = ::geteuid() == 0 && testsupport::unshareMounts();
  Peer peer;
  modemsim::SimulatedModem simulated;
  simulated.start();
  gPeerPath = peer.slavePath();
  if (ownMounts) {
    gPrivateDev = enterPrivateDev(simulated.devicePath(), peer.slavePath());
    if (!gPrivateDev) {
      std::perror("private /dev");
      return 1;
    }
    gPeerPath = "/dev/ttyBench";
  }

  benchmark::RegisterBenchmark("request/floor", BM_RequestFloor)->UseRealTime();
  benchmark::RegisterBenchmark("request/makeSerialReq", BM_Request)->UseRealTime();
  benchmark::RegisterBenchmark("lock_look_up", BM_LockLookUp)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("whole_run/floor", BM_WholeRun, MODEMFIND_FLOOR)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("whole_run/modemfind", BM_WholeRun, MODEMFIND_PROGRAM)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.printRatio("request round trip", "request/makeSerialReq/real_time", "request/floor/real_time", 1.10);
  reporter.printRatio("whole run", "whole_run/modemfind/real_time", "whole_run/floor/real_time", 1.05);
  reporter.printCounter("whole run's own CPU time, us", "run_cpu_us", "whole_run/modemfind/real_time",
                        "whole_run/floor/real_time");
  reporter.printCounter("whole run's peak resident memory, KiB", "peak_rss_KiB", "whole_run/modemfind/real_time",
                        "whole_run/floor/real_time");
  benchmark::Shutdown();
  return 0;
}
