#include "lockfile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

dev_t deviceNumber(const std::string& path) {
  struct stat node = {};
  EXPECT_EQ(::stat(path.c_str(), &node), 0) << path;
  return node.st_rdev;
}

// Looks for the locks of `device`, a node of the real /dev, in `directories`.
Uucp lookIn(const std::vector<std::string>& directories, const std::string& device = "null") {
  const std::vector<std::string_view> paths(directories.begin(), directories.end());
  return LockDirectories(paths).uucpLock({"/dev/" + device, deviceNumber("/dev/" + device)});
}

// Lock files for /dev/null and /dev/zero, devices any user can stat.
class LockDirectory : public ::testing::Test {
 protected:
  [[nodiscard]] std::string lockPath(const std::string& name = "LCK..null") const { return dir_.file(name); }
  void writeLock(const std::string& content, const std::string& name = "LCK..null") const {
    std::ofstream(lockPath(name), std::ios::binary) << content;
  }
  [[nodiscard]] Uucp lookUp(const std::string& device = "null") const { return lookIn({dir_.path()}, device); }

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
      {"four digits, as a freshly booted board's pid", "0001", Uucp::held},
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
    EXPECT_EQ(lookUp("zero"), Uucp::none) << c.name << ": another device's name";
  }
}

// kill() tells another user's live process by EPERM: as an ordinary user,
// init's (pid 1) lock is held.
TEST_F(LockDirectory, AnotherUsersLiveProcessHoldsItsLock) {
  writeLock(paddedLock(1));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(testsupport::asUnprivileged([&] { return std::to_string(static_cast<int>(lookUp())); }),
            std::to_string(static_cast<int>(Uucp::held)));
}

// lockdev's LCK.MMM.mmm, major and minor in three digits at least: /dev/null is 1, 3.
TEST_F(LockDirectory, TheDeviceNumberFormNamesTheDevice) {
  const LiveProcess holder;
  struct Case {
    const char* file;
    Uucp verdict;
  };
  const Case cases[] = {
      {"LCK.001.003", Uucp::held},
      {"LCK.001.005", Uucp::none},  // /dev/zero's
      {"LCK.1.3", Uucp::none},      // not the form lockdev writes
      {"LCK...null", Uucp::none},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.path());
    ASSERT_TRUE(std::filesystem::create_directory(dir_.path()));
    writeLock(paddedLock(holder.pid()), c.file);
    EXPECT_EQ(lookUp(), c.verdict) << c.file;
  }
}

// Anyone can write the lock directory: nothing planted there is followed,
// read at length or waited on.
TEST_F(LockDirectory, WhatIsNoLockFileIsNoLock) {
  const LiveProcess holder;
  writeLock(paddedLock(holder.pid()), "LCK..live");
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
    ASSERT_TRUE(c.plant(lockPath(), lockPath("LCK..live"))) << c.name;
    EXPECT_EQ(lookUp(), Uucp::none) << c.name;
  }
}

// A lock file there that cannot be read is held (socat -L leaves it mode
// 0600); in a directory that cannot be searched there is nothing to see; one
// that can be searched but not listed cannot tell which locks it holds.
TEST_F(LockDirectory, WhatCannotBeReadIsHeld) {
  const LiveProcess holder;
  writeLock(std::to_string(holder.pid()));  // as socat -L writes it: bare digits
  struct Case {
    const char* name;
    mode_t file;
    mode_t directory;
    Uucp verdict;         // for /dev/null, whose lock it is
    Uucp anotherDevices;  // for /dev/zero, which has none
  };
  // Root reads and searches anything: the cases run as another user, or
  // with the owner's own rights taken away.
  const bool root = testsupport::runningAsRoot();
  const Case cases[] = {
      {"an unreadable file", root ? 0600U : 0U, 0755, Uucp::held, Uucp::none},
      {"a directory that cannot be searched", 0644, root ? 0700U : 0U, Uucp::none, Uucp::none},
      {"a directory that can be searched but not listed", 0644, root ? 0711U : 0100U, Uucp::held, Uucp::held},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(lockPath().c_str(), c.file), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.directory), 0);
    const std::string seen = testsupport::asUnprivileged([&] {
      return std::to_string(static_cast<int>(lookUp())) + " " + std::to_string(static_cast<int>(lookUp("zero")));
    });
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(seen,
              std::to_string(static_cast<int>(c.verdict)) + " " + std::to_string(static_cast<int>(c.anotherDevices)))
        << c.name;
  }
}

// A run opens its lock directories once and looks again and again: each
// look sees what came and went since.
TEST_F(LockDirectory, EachLookReadsTheDirectoryAnew) {
  const LiveProcess holder;
  const std::vector<std::string_view> paths{dir_.path()};
  const LockDirectories directories(paths);
  const Device null{"/dev/null", deviceNumber("/dev/null")};
  EXPECT_EQ(directories.uucpLock(null), Uucp::none);
  writeLock(paddedLock(holder.pid()));
  EXPECT_EQ(directories.uucpLock(null), Uucp::held) << "a lock that came";
  std::filesystem::remove(lockPath());
  EXPECT_EQ(directories.uucpLock(null), Uucp::none) << "a lock that went";
}

TEST_F(LockDirectory, LooksInEveryDirectoryOnce) {
  const LiveProcess holder;
  const std::string second = dir_.path() + "/second";
  ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
  std::ofstream(second + "/LCK..null") << paddedLock(holder.pid());
  EXPECT_EQ(lookIn({dir_.path() + "/missing", dir_.path(), second}), Uucp::held) << "the second directory";
  writeLock(paddedLock(endedProcessId()));
  ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_.path() + "/link").c_str()), 0);
  EXPECT_EQ(lookIn({dir_.path(), dir_.path() + "/link"}), Uucp::stale) << "one directory under two names";
  EXPECT_EQ(lookIn({dir_.path() + "/missing"}), Uucp::none);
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
  std::ofstream(stale + "/LCK..null") << paddedLock(endedProcessId());
  EXPECT_EQ(lookIn({dir_.path(), stale, empty}), Uucp::held) << "a live lock, then stale and none";
  EXPECT_EQ(lookIn({stale, empty}), Uucp::stale) << "stale, then none";
  std::ofstream(stale + "/LCK.001.003") << paddedLock(holder.pid());
  EXPECT_EQ(lookIn({stale}), Uucp::held) << "a stale lock by name, a live one by number";
}

// What cannot be told is held: with no descriptor left, a lock file that is
// there cannot be read.
TEST_F(LockDirectory, ALockThatCannotBeOpenedForWantOfDescriptorsIsHeld) {
  static std::string directory;
  directory = dir_.path();
  writeLock(paddedLock(1));
  const int status = testsupport::inChild([] {
    // As a run has them: opened at its first look.
    const std::vector<std::string_view> paths{directory};
    const LockDirectories opened(paths);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    const rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    const bool limited = ::setrlimit(RLIMIT_NOFILE, &none) == 0 && ::dup(0) < 0;
    const Uucp held = opened.uucpLock({"/dev/null", deviceNumber("/dev/null")});
    const Uucp missing = opened.uucpLock({"/dev/zero", deviceNumber("/dev/zero")});
    const Uucp unlisted = lookIn({directory}, "zero");  // a directory that cannot even be opened now
    ::_exit(!limited ? 3 : held != Uucp::held ? 4 : missing != Uucp::none ? 5 : unlisted != Uucp::held ? 6 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit; 4: the lock read as free; 5: a missing one read as held; "
                                       "6: a directory that cannot be read taken as empty";
}

// The names a lock file may carry for ttyUSB4 (188, 4), followed from the
// name to the device in a /dev of the test's own. Device nodes take root
// to make.
class DeviceNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mknod(dev("ttyUSB4").c_str(), S_IFCHR | 0666, kModem) != 0) {
      GTEST_SKIP() << "making a device node needs root";
    }
    for (const char* directory : {"serial", "serial/by-id", "serial/by-path"}) {
      std::filesystem::create_directory(dev(directory));
    }
    const struct {
      const char* name;
      dev_t number;
    } nodes[] = {{"ttyUSB2", ::makedev(188, 2)}, {"gsm0", kModem}};
    for (const auto& node : nodes) {
      ASSERT_EQ(::mknod(dev(node.name).c_str(), S_IFCHR | 0666, node.number), 0);
    }
    const struct {
      std::string name;
      std::string target;
    } links[] = {
        {"ttyUSB_AT", "ttyUSB4"},
        {"modem", "/" + dev("ttyUSB4").substr(1)},  // absolute
        {"chain1", "chain2"},
        {"chain2", "./serial/../ttyUSB4"},
        {"modem3", "hop"},
        {"hop", outside_.file("x")},
        {"other", "ttyUSB2"},
        {"loop1", "loop2"},
        {"loop2", "loop1"},
        {"stdin", "/proc/self/fd/0"},
        {"serial/by-id/usb-SimTech-if04-port0", "../../ttyUSB4"},
        {"serial/by-path/platform-usb-0:1.3:1.4-port0", "../../ttyUSB4"},
        {"serial/by-id/usb-SimTech-if02-port0", "../../ttyUSB2"},
    };
    for (const auto& link : links) {
      ASSERT_EQ(::symlink(link.target.c_str(), dev(link.name).c_str()), 0) << link.name;
    }
    // Out of the test's /dev and back into it: not followed.
    ASSERT_EQ(::symlink(dev("ttyUSB4").c_str(), outside_.file("x").c_str()), 0);
  }
  [[nodiscard]] std::string dev(const std::string& name) const { return dev_.file(name); }
  [[nodiscard]] Naming of(const std::string& name) const { return naming(name, kModem, dev_.path()); }

  const dev_t kModem = ::makedev(188, 4);
  testsupport::TemporaryDirectory dev_{"lockfile_test_dev", 0755};
  testsupport::TemporaryDirectory outside_{"lockfile_test_outside", 0755};
};

TEST_F(DeviceNames, AreEveryEntryOfTheDeviceAndEveryLinkToIt) {
  struct Case {
    const char* name;
    Naming naming;
  };
  const Case cases[] = {
      {"ttyUSB4", Naming::thisDevice},
      {"ttyUSB_AT", Naming::thisDevice},  // a tty-named link
      {"gsm0", Naming::thisDevice},       // a second node with its number
      {"modem", Naming::thisDevice},
      {"chain1", Naming::thisDevice},  // link to link, within /dev
      {"usb-SimTech-if04-port0", Naming::thisDevice},
      {"serial_by-id_usb-SimTech-if04-port0", Naming::thisDevice},
      {"platform-usb-0:1.3:1.4-port0", Naming::thisDevice},
      {"serial_by-path_platform-usb-0:1.3:1.4-port0", Naming::thisDevice},
      {"modem3", Naming::other},  // its chain leaves /dev before it comes back
      {"other", Naming::other},   // a link to another device
      {"ttyUSB2", Naming::other},
      {"usb-SimTech-if02-port0", Naming::other},
      {"loop1", Naming::other},
      {"stdin", Naming::other},
      {"serial", Naming::other},
      {"missing", Naming::other},
      {"serial_by-id_missing", Naming::other},
      {"", Naming::other},
      {"..", Naming::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(of(c.name), c.naming) << c.name;
  }
}

// /dev/serial itself a link out of the test's /dev: what lies behind it is
// not a name of the device, though it leads back to it.
TEST_F(DeviceNames, NoneBehindALinkDirectoryLeadingOutOfDev) {
  std::filesystem::remove_all(dev("serial"));
  std::filesystem::create_directories(outside_.file("by-id"));
  ASSERT_EQ(::symlink(dev("ttyUSB4").c_str(), outside_.file("by-id/usb-A").c_str()), 0);
  ASSERT_EQ(::symlink(outside_.path().c_str(), dev("serial").c_str()), 0);
  EXPECT_EQ(of("usb-A"), Naming::other);
  EXPECT_EQ(of("serial_by-id_usb-A"), Naming::other);
}

// A directory on the way that cannot be searched leaves the name open; a
// lock by such a name counts as the device's.
TEST_F(DeviceNames, CannotBeToldBehindADirectoryThatCannotBeSearched) {
  ASSERT_EQ(::chmod(dev("serial/by-id").c_str(), 0700), 0);
  const LiveProcess holder;
  const testsupport::TemporaryDirectory locks{"lockfile_test_locks", 0755};
  std::ofstream(locks.file("LCK..usb-SimTech-if02-port0")) << paddedLock(holder.pid());
  const std::vector<std::string_view> lockDirectories{locks.path()};
  const std::string seen = testsupport::asUnprivileged([&] {
    return std::to_string(static_cast<int>(of("usb-SimTech-if02-port0"))) + " " +
           std::to_string(static_cast<int>(of("ttyUSB_AT"))) + " " +
           std::to_string(
               static_cast<int>(LockDirectories(lockDirectories).uucpLock({dev("ttyUSB4"), kModem}, dev_.path())));
  });
  EXPECT_EQ(seen, std::to_string(static_cast<int>(Naming::unknown)) + " " +
                      std::to_string(static_cast<int>(Naming::thisDevice)) + " " +
                      std::to_string(static_cast<int>(Uucp::held)));
}

}  // namespace
}  // namespace lockfile
