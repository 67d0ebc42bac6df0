#include "lockfile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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
      {"empty, as minicom's before it writes its id", "", Uucp::held},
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
// 0600), and so is one that a directory lists but will not let be opened
// (listed, not searched); in a directory that can be neither there is
// nothing to see; one that can be searched but not listed cannot tell which
// locks it holds.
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
      {"a directory that can be neither listed nor searched", 0644, root ? 0700U : 0U, Uucp::none, Uucp::none},
      {"a directory that can be listed but not searched", 0644, root ? 0744U : 0400U, Uucp::held, Uucp::none},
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

// This program's own lock, made and read back as the dialers make and read
// theirs, and left alone wherever it is not the program's to make or take.
class OwnLock : public LockDirectory {
 protected:
  [[nodiscard]] std::string content() const {
    std::ifstream file(lockPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
};

TEST_F(OwnLock, IsMadeWhereNoneIsAndReplacesAStaleOne) {
  const LiveProcess holder;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file there
    Taken taken;
  };
  const Case cases[] = {
      {"nothing there", std::nullopt, Taken::ours},
      {"a process that is gone", paddedLock(endedProcessId()), Taken::ours},
      {"no process id", "minicom\n", Taken::ours},
      {"a live holder's", paddedLock(holder.pid()), Taken::held},
      {"an empty one, as minicom's before it writes its id", "", Taken::held},
  };
  const mode_t umaskBefore = ::umask(077);  // the mode is 0644 whatever the umask
  for (const Case& c : cases) {
    std::filesystem::remove(lockPath());
    if (c.before) {
      writeLock(*c.before);
    }
    EXPECT_EQ(take(lockPath()), c.taken) << c.name;
    if (c.taken == Taken::ours) {
      EXPECT_EQ(content(), paddedLock(::getpid())) << c.name;
      EXPECT_EQ(std::filesystem::status(lockPath()).permissions(), std::filesystem::perms(0644)) << c.name;
      EXPECT_EQ(lookUp(), Uucp::stale) << c.name << ": this program's own lock holds nothing against it";
      release(lockPath().c_str());
      EXPECT_FALSE(std::filesystem::exists(lockPath())) << c.name << ": released";
    } else {
      EXPECT_EQ(content(), *c.before) << c.name << ": left as it was";
    }
  }
  ::umask(umaskBefore);
}

TEST_F(OwnLock, LeavesInPlaceWhatIsNotItsOwn) {
  const std::string other = paddedLock(endedProcessId());
  struct Case {
    const char* name;
    bool (*plant)(const std::string& path);
  };
  const Case cases[] = {
      {"a link", [](const std::string& path) { return ::symlink("/dev/null", path.c_str()) == 0; }},
      {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
      {"a directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(lockPath());
    ASSERT_TRUE(c.plant(lockPath())) << c.name;
    EXPECT_EQ(take(lockPath()), Taken::without) << c.name;
    EXPECT_TRUE(std::filesystem::symlink_status(lockPath()).type() != std::filesystem::file_type::regular &&
                std::filesystem::symlink_status(lockPath()).type() != std::filesystem::file_type::not_found)
        << c.name << ": left in place";
  }
  // Released only while it names this process: a lock someone wrote there since stays.
  std::filesystem::remove_all(lockPath());
  writeLock(other);
  release(lockPath().c_str());
  EXPECT_EQ(content(), other);
  EXPECT_EQ(take(dir_.file("missing/LCK..null")), Taken::without) << "a lock directory that is not there";
}

// As an ordinary user: root's stale lock in a sticky directory, and a
// directory this user cannot write to, leave the port without a lock.
TEST_F(OwnLock, GoesWithoutWhereThisUserMayNotMakeOrReplaceIt) {
  if (!testsupport::runningAsRoot()) {
    GTEST_SKIP() << "needs root: the case needs a second real user";
  }
  const std::string stale = paddedLock(endedProcessId());
  struct Case {
    const char* name;
    mode_t directory;
    bool staleThere;
  };
  const Case cases[] = {
      {"another user's stale lock in a sticky directory", 01777, true},
      {"a directory this user cannot write to", 0755, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(lockPath());
    if (c.staleThere) {
      writeLock(stale);
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.directory), 0);
    EXPECT_EQ(testsupport::asUnprivileged([&] { return std::to_string(static_cast<int>(take(lockPath()))); }),
              std::to_string(static_cast<int>(Taken::without)))
        << c.name;
    EXPECT_EQ(std::filesystem::exists(lockPath()), c.staleThere) << c.name;
  }
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
}

TEST(KernelName, IsTheDevicesOwnNameInSysfs) {
  EXPECT_EQ(kernelName(deviceNumber("/dev/null")), "null");
  EXPECT_EQ(kernelName(::makedev(0, 0)), "") << "a number no device has";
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
        {"climb", "../" + outside_.path().substr(outside_.path().rfind('/') + 1) + "/x"},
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
      {"climb", Naming::other},   // the same, by a relative link that climbs out through ".."
      {"other", Naming::other},   // a link to another device
      {"ttyUSB2", Naming::other},
      {"usb-SimTech-if02-port0", Naming::other},
      {"loop1", Naming::other},
      {"stdin", Naming::other},
      {"serial", Naming::other},
      {"missing", Naming::nowhere},
      {"serial_by-id_missing", Naming::nowhere},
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

// A dialer given a path elsewhere in /dev, or an odd form of one, locks a
// name the direct look does not follow: the walk of /dev finds it.
TEST_F(DeviceNames, AnywhereInDevAreTheNamesDialersLock) {
  std::filesystem::create_directories(dev("wwan/deep"));
  std::filesystem::create_directories(dev("d1/d2/d3/d4/d5/d6/d7/d8"));
  ASSERT_EQ(::symlink(dev("ttyUSB4").c_str(), dev("d1/d2/d3/d4/d5/d6/port7").c_str()), 0);
  ASSERT_EQ(::symlink(dev("ttyUSB4").c_str(), dev("d1/d2/d3/d4/d5/d6/d7/port8").c_str()), 0);
  ASSERT_EQ(::symlink(dev("ttyUSB4").c_str(), dev("d1/d2/d3/d4/d5/d6/d7/d8/port9").c_str()), 0);
  const struct {
    const char* name;
    const char* target;
  } links[] = {
      {"wwan/at", "../ttyUSB4"},
      {"wwan/gps", "../ttyUSB2"},
      {"wwan/deep/data_port", "../../gsm0"},
      {"wwanlink", "wwan"},  // a link to a directory: not entered
  };
  for (const auto& link : links) {
    ASSERT_EQ(::symlink(link.target, dev(link.name).c_str()), 0) << link.name;
  }
  struct Case {
    const char* name;
    Naming naming;
  };
  const Case cases[] = {
      {"at", Naming::thisDevice},         // cu: the basename
      {"wwan_at", Naming::thisDevice},    // minicom: the path below /dev
      {"wwan__at", Naming::thisDevice},   // /dev/wwan//at
      {"_ttyUSB4", Naming::thisDevice},   // /dev//ttyUSB4
      {"data_port", Naming::thisDevice},  // a name with a '_' of its own, two levels down
      {"wwan_deep_data_port", Naming::thisDevice},
      {"gps", Naming::other},  // found, but another device
      {"wwan_gps", Naming::other},
      {"wwanlink_at", Naming::nowhere},  // only behind a link
      {"nowhere", Naming::nowhere},
      {"wwan_", Naming::nowhere},
      {"_", Naming::nowhere},
      {"port7", Naming::thisDevice},  // seven levels down
      {"port8", Naming::thisDevice},  // eight: the walk's depth
      {"port9", Naming::nowhere},     // nine: past the walk's depth
      {"d1_d2_d3_d4_d5_d6_port7", Naming::thisDevice},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namingAnywhere(c.name, kModem, dev_.path()), c.naming) << c.name;
  }
  // Anyone may plant such a name, and make such directories where they can
  // write: the ways to cut a run of '_' are not tried one by one (that took
  // hours), and the walk still ends.
  std::filesystem::create_directories(dev("_/_/_/_/_/_"));
  EXPECT_EQ(namingAnywhere(std::string(200, '_') + "x", kModem, dev_.path()), Naming::nowhere);
  // Found by the look at the lock directory: only for a live lock.
  const LiveProcess holder;
  const testsupport::TemporaryDirectory locks{"lockfile_test_locks", 0755};
  const std::vector<std::string_view> lockDirectories{locks.path()};
  const LockDirectories look(lockDirectories);
  std::ofstream(locks.file("LCK..wwan_at")) << paddedLock(endedProcessId());
  EXPECT_EQ(look.uucpLock({dev("ttyUSB4"), kModem}, dev_.path()), Uucp::none) << "a stale lock found by the walk";
  std::ofstream(locks.file("LCK..wwan_at")) << paddedLock(holder.pid());
  EXPECT_EQ(look.uucpLock({dev("ttyUSB4"), kModem}, dev_.path()), Uucp::held) << "a live one";
  EXPECT_EQ(look.uucpLock({dev("ttyUSB2"), ::makedev(188, 2)}, dev_.path()), Uucp::none) << "another device";
  // Past 4096 entries the walk ends, whatever lies beyond.
  std::filesystem::create_directories(dev("crowd/beyond"));
  ASSERT_EQ(::symlink(dev("ttyUSB4").c_str(), dev("crowd/beyond/farport").c_str()), 0);
  EXPECT_EQ(namingAnywhere("farport", kModem, dev_.path()), Naming::thisDevice) << "before the crowd";
  for (int i = 0; i < 4100; ++i) {
    std::ofstream(dev("crowd/f" + std::to_string(i)));
  }
  EXPECT_EQ(namingAnywhere("farport", kModem, dev_.path()), Naming::nowhere) << "past 4096 entries";
}

// Another file system mounted below /dev (devpts, /dev/shm, which anyone may
// fill) is not walked. In a mount namespace of a child's own.
TEST_F(DeviceNames, AnotherFileSystemBelowDevIsNotWalked) {
  static std::string top;
  static dev_t modem = 0;
  top = dev_.path();
  modem = kModem;
  std::filesystem::create_directories(dev("shm"));
  const int status = testsupport::inChild([] {
    const std::string mountPoint = top + "/shm";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "mode=1777") != 0) {
      ::_exit(3);
    }
    if (::symlink((top + "/ttyUSB4").c_str(), (mountPoint + "/planted").c_str()) != 0) {
      ::_exit(4);
    }
    ::_exit(namingAnywhere("planted", modem, top) == Naming::nowhere ? 0 : 5);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no mount namespace; 4: no link; 5: walked into the other file system";
}

}  // namespace
}  // namespace lockfile
