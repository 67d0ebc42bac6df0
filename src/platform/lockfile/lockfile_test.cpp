#include "lockfile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "processes.hpp"
#include "temporary_directory.hpp"
#include "unprivileged.hpp"
#include "uucp_locks.hpp"

namespace lockfile {
namespace {

using testsupport::binaryLock;
using testsupport::endedProcessId;
using testsupport::LiveProcess;
using testsupport::paddedLock;

class LockDirectory : public ::testing::Test {
 protected:
  [[nodiscard]] std::string lockPath(const std::string& device = "ttyUSB1") const {
    return dir_.file("LCK.." + device);
  }
  void writeLock(const std::string& content, const std::string& device = "ttyUSB1") const {
    std::ofstream(lockPath(device), std::ios::binary) << content;
  }
  [[nodiscard]] Uucp lookUp(const std::string& device = "ttyUSB1") const { return uucpLock({device}, {dir_.path()}); }

  testsupport::TemporaryDirectory dir_{"lockfile_test"};
};

TEST_F(LockDirectory, TellsALiveHolderFromAStaleLock) {
  const LiveProcess holder;
  const pid_t gone = endedProcessId();
  struct Case {
    const char* name;
    std::string content;
    Uucp verdict;
  };
  const Case cases[] = {
      {"ten columns and a newline", paddedLock(holder.pid()), Uucp::held},
      {"bare digits", std::to_string(holder.pid()), Uucp::held},
      {"blanks around", "\t " + std::to_string(holder.pid()) + " \n\n", Uucp::held},
      {"a 4-byte integer", binaryLock(holder.pid()), Uucp::held},
      {"another user's process", paddedLock(1), Uucp::held},
      {"a process that is gone", paddedLock(gone), Uucp::stale},
      {"a gone process as an integer", binaryLock(gone), Uucp::stale},
      {"this process's own id", paddedLock(::getpid()), Uucp::stale},
      {"empty", "", Uucp::stale},
      {"blanks only", "   \n", Uucp::stale},
      {"no number", "minicom\n", Uucp::stale},
      {"a name after the id", paddedLock(holder.pid()).substr(0, 10) + " kermit root\n", Uucp::held},
      {"a newline and NULs after the id", paddedLock(holder.pid()) + std::string(8, '\0'), Uucp::held},
      {"a gone process with a name after it", std::to_string(gone) + " cu\n", Uucp::stale},
      {"a name before the id", "cu " + std::to_string(holder.pid()) + "\n", Uucp::stale},
      {"zero, a process group to kill()", paddedLock(0), Uucp::stale},
      {"negative", paddedLock(-1), Uucp::stale},
      {"beyond any pid", "99999999999999999999\n", Uucp::stale},
  };
  for (const Case& c : cases) {
    writeLock(c.content);
    EXPECT_EQ(lookUp(), c.verdict) << c.name;
    EXPECT_EQ(lookUp("ttyUSB2"), Uucp::none) << c.name << ": another device's name";
  }
}

// Anyone can write the lock directory: nothing planted there is followed,
// read at length or waited on.
TEST_F(LockDirectory, WhatIsNoLockFileIsNoLock) {
  const LiveProcess holder;
  writeLock(paddedLock(holder.pid()), "live");
  struct Case {
    const char* name;
    bool (*plant)(const std::string& path, const std::string& live);
  };
  const Case cases[] = {
      {"a link to a live lock",
       [](const std::string& path, const std::string& live) { return ::symlink(live.c_str(), path.c_str()) == 0; }},
      {"a FIFO, which a blocking open would wait on",
       [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0644) == 0; }},
      {"a directory", [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0755) == 0; }},
      {"a huge file that begins with a live id",
       [](const std::string& path, const std::string& live) {
         return std::filesystem::copy_file(live, path) && ::truncate(path.c_str(), off_t{1} << 30) == 0;
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(lockPath());
    ASSERT_TRUE(c.plant(lockPath(), lockPath("live"))) << c.name;
    EXPECT_EQ(lookUp(), Uucp::none) << c.name;
  }
}

// A lock file there that cannot be read is held (socat -L leaves it mode
// 0600); in a directory that cannot be searched there is nothing to see.
TEST_F(LockDirectory, ALockOthersCannotReadIsHeld) {
  writeLock("12345");  // as socat -L writes it: bare digits
  struct Case {
    const char* name;
    mode_t file;
    mode_t directory;
    Uucp verdict;
  };
  // Root reads and searches anything: the cases run as another user, or
  // with the owner's own rights taken away.
  const bool root = testsupport::runningAsRoot();
  const Case cases[] = {
      {"an unreadable file", root ? 0600U : 0U, 0755, Uucp::held},
      {"a directory that cannot be searched", 0644, root ? 0700U : 0U, Uucp::none},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(lockPath().c_str(), c.file), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.directory), 0);
    const std::string seen = testsupport::asUnprivileged([&] { return std::to_string(static_cast<int>(lookUp())); });
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(seen, std::to_string(static_cast<int>(c.verdict))) << c.name;
  }
}

TEST_F(LockDirectory, LooksInEveryDirectoryOnce) {
  const LiveProcess holder;
  const std::string second = dir_.path() + "/second";
  ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
  std::ofstream(second + "/LCK..ttyUSB1") << paddedLock(holder.pid());
  EXPECT_EQ(uucpLock({"ttyUSB1"}, {dir_.path() + "/missing", dir_.path(), second}), Uucp::held)
      << "the second directory";
  writeLock(paddedLock(endedProcessId()));
  ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_.path() + "/link").c_str()), 0);
  EXPECT_EQ(uucpLock({"ttyUSB1"}, {dir_.path(), dir_.path() + "/link"}), Uucp::stale)
      << "one directory under two names";
  EXPECT_EQ(uucpLock({"ttyUSB1"}, {dir_.path() + "/missing"}), Uucp::none);
}

// A live lock anywhere, under any of the names, is not outweighed by what
// the other directories or names hold.
TEST_F(LockDirectory, TheStrongestVerdictWins) {
  const LiveProcess holder;
  const std::string stale = dir_.path() + "/stale";
  const std::string empty = dir_.path() + "/empty";
  ASSERT_EQ(::mkdir(stale.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
  writeLock(paddedLock(holder.pid()));
  std::ofstream(stale + "/LCK..ttyUSB1") << paddedLock(endedProcessId());
  EXPECT_EQ(uucpLock({"ttyUSB1"}, {dir_.path(), stale, empty}), Uucp::held) << "a live lock, then stale and none";
  EXPECT_EQ(uucpLock({"ttyUSB1"}, {stale, empty}), Uucp::stale) << "stale, then none";
  EXPECT_EQ(uucpLock({"ttyUSB1", "modem", "serial_by-id_x"}, {dir_.path()}), Uucp::held) << "the first of three names";
  EXPECT_EQ(uucpLock({"modem", "ttyUSB1", "serial_by-id_x"}, {dir_.path()}), Uucp::held) << "the second of three names";
}

// What cannot be told is held: with no descriptor left, a lock file that is
// there cannot be read.
TEST_F(LockDirectory, ALockThatCannotBeOpenedForWantOfDescriptorsIsHeld) {
  static std::string directory;
  directory = dir_.path();
  writeLock(paddedLock(1));
  const int status = testsupport::inChild([] {
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    const rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    const bool limited = ::setrlimit(RLIMIT_NOFILE, &none) == 0 && ::dup(0) < 0;
    const Uucp held = uucpLock({"ttyUSB1"}, {directory});
    const Uucp missing = uucpLock({"ttyUSB2"}, {directory});
    ::_exit(!limited ? 3 : held != Uucp::held ? 4 : missing != Uucp::none ? 5 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit; 4: the lock read as free; 5: a missing one read as held";
}

}  // namespace
}  // namespace lockfile
