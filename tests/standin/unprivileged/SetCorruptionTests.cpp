// A device set as a careless user or a crash may leave it, against every vnsim command: each
// command ends well within its time limit (the faults it guards against hung for good) with the
// outcome the table names. Run unprivileged: permissions bind only an ordinary user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DeviceSetFixture.h"

namespace {

using namespace std::chrono_literals;
using vn::testing::CommandResult;
using vn::testing::DeviceSetFixture;
namespace fs = std::filesystem;

// Far below a hang, far above what any command here needs.
constexpr auto kLimit = 20s;

// Runs one command under kLimit and checks what holds for all of them, so callers compare only the
// outcome. runCommand reports a signal as 128 plus its number: a command killed at the limit has
// status 137 and fails both checks. `arguments` must not be empty, since its first entry names the
// command in the messages.
CommandResult vnsim(const std::vector<std::string>& arguments) {
  auto result = DeviceSetFixture::vnsim(arguments, kLimit);
  EXPECT_FALSE(result.timedOut) << "vnsim " << arguments.front() << " hung";
  EXPECT_LT(result.status, 128) << "vnsim " << arguments.front() << " died of a signal: " << result.errorOutput;
  return result;
}

// Gives the whole line of `list` that begins with the UDID, or "" when there is none. The status
// of `list` is not looked at here, so "" also results when the command printed nothing at all.
std::string listLine(const std::string& set, const std::string& udid) {
  std::istringstream lines(vnsim({"list", set}).output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(udid)) return line;
  }
  return "";
}

// Clears the path first because mkfifo and create_symlink refuse a name that exists, and
// create_directory fails on a regular file. remove_all does not follow a link, so only the entry
// itself goes.
void replaceWith(const std::string& path, const std::function<void(const std::string&)>& make) {
  fs::remove_all(path);
  make(path);
}

// A process of the same user, unrelated to the device, that holds a file's flock for its life.
class LockHolder {
 public:
  // Returns only once the child has the lock: the child writes its byte after flock succeeds, and
  // the parent blocks in read until then. A test can therefore run commands at once without racing
  // the child.
  explicit LockHolder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // O_CREAT lets the holder take the lock even where no lock file has been made yet.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "R", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child cannot open or lock the file it exits without writing. The parent has closed
    // its own write end, so read then returns 0 and this check fails instead of blocking.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // With WNOHANG, waitpid gives 0 while the child still runs, and its pid once it has ended.
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// One row of the table: a fault to inflict on a fresh device, and what each command must then
// answer. `apply` receives the path of the device's folder, not of the set.
struct Corruption {
  const char* what;
  std::function<void(const std::string& device)> apply;
  // How `list` shows the device: a text its line holds, or "" when the device is not listed.
  const char* listed;
  // For boot, shutdown, erase: the exit status and a text in its error output ("" for none).
  int bootStatus;
  // Looked up with find, and "" is found at position 0 of any string, so an empty text accepts
  // whatever was printed.
  const char* bootSays;
  // Shutdown is judged by its status alone; no text is compared for it.
  int shutdownStatus;
  int eraseStatus;
  const char* eraseSays;
};

// The FIFO and /dev/zero rows stand for files that stall a plain reader: opening a FIFO for
// reading blocks until a writer comes, and /dev/zero never reaches its end. "lock a FIFO" is the
// one row whose record stays intact, so there shutdown and erase succeed and only boot is refused.
const std::vector<Corruption>& corruptions() {
  static const std::vector<Corruption> table = {
      {"record truncated", [](const std::string& d) { fs::resize_file(d + "/device.plist", 40); },
       "Unusable (its record cannot be read", 1, "cannot be used", 1, 1, "cannot be used"},
      {"record garbage", [](const std::string& d) { std::ofstream(d + "/device.plist") << "\x01garbage\xff"; },
       "Unusable (its record cannot be read", 1, "cannot be used", 1, 1, "cannot be used"},
      // Why a record is refused is shown, not only that it is.
      {"record nested 300,000 levels deep",
       [](const std::string& d) {
         // 300,000 tags of 7 bytes make about 2.1 MB in which nothing is ever closed. A parser
         // that recursed once per level could exhaust its stack, which the wrapper would see as
         // death by a signal.
         std::ofstream record(d + "/device.plist");
         record << "<plist version=\"1.0\">";
         for (int level = 0; level < 300'000; ++level) record << "<array>";
       },
       "isn\u2019t in the correct format.: unreadable XML property list: too deeply nested content", 1,
       "too deeply nested content", 1, 1, "too deeply nested content"},
      {"record a FIFO",
       [](const std::string& d) { replaceWith(d + "/device.plist", [](auto p) { ::mkfifo(p.c_str(), 0644); }); },
       "is not a regular file", 1, "is not a regular file", 1, 1, "is not a regular file"},
      {"record a link to /dev/zero",
       [](const std::string& d) {
         replaceWith(d + "/device.plist", [](auto p) { fs::create_symlink("/dev/zero", p); });
       },
       "is not a regular file", 1, "is not a regular file", 1, 1, "is not a regular file"},
      {"record a directory",
       [](const std::string& d) { replaceWith(d + "/device.plist", [](auto p) { fs::create_directory(p); }); },
       "is not a regular file", 1, "cannot be used", 1, 1, "cannot be used"},
      {"record of mode 000", [](const std::string& d) { ::chmod((d + "/device.plist").c_str(), 0); },
       "Permission denied", 1, "Permission denied", 1, 1, "Permission denied"},
      {"record naming another device",
       [](const std::string& d) {
         std::ifstream in(d + "/device.plist");
         std::string text((std::istreambuf_iterator<char>(in)), {});
         const std::string udid = fs::path(d).filename().string();
         // Swaps the first occurrence of the device's own UDID for another of the same form,
         // leaving the rest of the record as it was, so the mismatch with the folder's name is the
         // only fault. If the UDID were not in the text, find would give npos and replace would
         // throw.
         text.replace(text.find(udid), udid.size(), "00000000-0000-0000-0000-000000000001");
         std::ofstream(d + "/device.plist") << text;
       },
       "names another device", 1, "names another device", 1, 1, "names another device"},
      {"lock a FIFO",
       [](const std::string& d) { replaceWith(d + "/runtime.lock", [](auto p) { ::mkfifo(p.c_str(), 0644); }); },
       "Shutdown", 1, "not a regular file", 0, 0, ""},
      {"folder a link out of the set",
       [](const std::string& d) {
         // Lands beside the set, not in it: for a set /tmp/s the device moves to /tmp/s-outside.
         // The link then leads to a complete device folder, so a refusal can come only from the
         // link itself.
         const std::string outside = fs::path(d).parent_path().string() + "-outside";
         fs::rename(d, outside);
         fs::create_directory_symlink(outside, d);
       },
       "", 1, "no device", 1, 1, "no device"},
      {"folder of mode 000", [](const std::string& d) { ::chmod(d.c_str(), 0); }, "Unusable", 1, "Permission denied", 1,
       1, "Permission denied"},
  };
  return table;
}

// Takes one damaged device through list, boot, shutdown, erase, reap and delete in that order, so
// each command also meets whatever the earlier ones left. Delete comes last because it removes the
// folder the others need.
TEST(SetCorruption, EveryCommandEndsWithItsOutcome) {
  for (const auto& corruption : corruptions()) {
    SCOPED_TRACE(corruption.what);
    // A new set for each row keeps one fault from affecting the next; its destructor reaps at the
    // end of each pass.
    DeviceSetFixture set;
    const std::string udid = set.create("phone");
    // The control: damage to one device must not hide its neighbour from `list`, neither now nor
    // after the delete.
    const std::string healthy = set.create("healthy");
    const std::string device = set.path() + "/" + udid;
    corruption.apply(device);

    const std::string line = listLine(set.path(), udid);
    // "" has to be compared exactly, as searching for an empty text would succeed on any line.
    if (*corruption.listed) {
      EXPECT_NE(line.find(corruption.listed), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, "");
    }
    EXPECT_NE(listLine(set.path(), healthy), "") << "the set's other devices stay listed";

    auto booted = vnsim({"boot", set.path(), udid});
    EXPECT_EQ(booted.status, corruption.bootStatus) << booted.errorOutput;
    EXPECT_NE(booted.errorOutput.find(corruption.bootSays), std::string::npos) << booted.errorOutput;
    auto shutDown = vnsim({"shutdown", set.path(), udid});
    EXPECT_EQ(shutDown.status, corruption.shutdownStatus) << shutDown.errorOutput;
    auto erased = vnsim({"erase", set.path(), udid});
    EXPECT_EQ(erased.status, corruption.eraseStatus) << erased.errorOutput;
    EXPECT_NE(erased.errorOutput.find(corruption.eraseSays), std::string::npos) << erased.errorOutput;
    EXPECT_EQ(vnsim({"reap", set.path()}).status, 0);
    if (*corruption.listed) {
      // However unusable the device, delete must still work on it, or its user could not get rid
      // of it with the tool. An unlisted device is left out.
      auto deleted = vnsim({"delete", set.path(), udid});
      EXPECT_EQ(deleted.status, 0) << deleted.errorOutput;
      // symlink_status looks at the entry itself, so even a dangling link left under this name
      // would count as not deleted.
      EXPECT_FALSE(fs::exists(fs::symlink_status(device)));
    }
    EXPECT_NE(listLine(set.path(), healthy), "");
    std::error_code ignored;
    // Only the linked-folder row makes this folder. It lies outside the fixture's own, so it is
    // removed here.
    fs::remove_all(set.path() + "-outside", ignored);
  }
}

TEST(SetCorruption, ALinkedFolderLeavesItsTargetAlone) {
  DeviceSetFixture set;
  const std::string udid = set.create("phone");
  const std::string device = set.path() + "/" + udid;
  const std::string outside = set.path() + "-outside";
  fs::rename(device, outside);
  fs::create_directory_symlink(outside, device);
  // An ofstream makes no folders, so this relies on create having made data/Media; otherwise the
  // file would be absent and the last check would fail.
  std::ofstream(outside + "/data/Media/keep") << "mine";
  EXPECT_NE(vnsim({"erase", set.path(), udid}).status, 0);
  EXPECT_NE(vnsim({"boot", set.path(), udid}).status, 0);
  EXPECT_TRUE(fs::exists(outside + "/data/Media/keep")) << "erase wiped a folder outside the set";
  // Removes the link alone, then the folder it led to, which the fixture's cleanup would not
  // reach.
  fs::remove(device);
  fs::remove_all(outside);
}

TEST(SetCorruption, AnUnrelatedLockHolderIsNamedAndNeverSignalled) {
  DeviceSetFixture set;
  const std::string udid = set.create("phone");
  // Declared after the set, so it is destroyed first: the lock is released before the fixture
  // reaps. A held lock alone must not make the device look booted, hence "Shutdown" below.
  LockHolder holder(set.path() + "/" + udid + "/runtime.lock");
  EXPECT_NE(listLine(set.path(), udid).find("Shutdown"), std::string::npos);
  auto booted = vnsim({"boot", set.path(), udid});
  EXPECT_EQ(booted.status, 1);
  EXPECT_NE(booted.errorOutput.find("is held by another process that is not its runtime"), std::string::npos)
      << booted.errorOutput;
  auto shutDown = vnsim({"shutdown", set.path(), udid});
  EXPECT_EQ(shutDown.status, 1);
  EXPECT_NE(shutDown.errorOutput.find("not its runtime; nothing was signalled"), std::string::npos)
      << shutDown.errorOutput;
  EXPECT_TRUE(holder.alive());
}

// runtime.pid is only a hint: rewritten to name another process of the user, or missing because
// the boot died before writing it, shutdown still stops exactly the runtime.
TEST(SetCorruption, ShutdownSignalsOnlyTheRuntime) {
  DeviceSetFixture set;
  const std::string udid = set.create("phone");
  const std::string pidFile = set.path() + "/" + udid + "/runtime.pid";
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "runtime.pid missing" : "runtime.pid naming a bystander");
    // Both passes use the same device, so the second boot also depends on the first shutdown
    // having really ended the runtime.
    set.boot(udid);
    // An idle child of the test, which a shutdown trusting the file would hit in the first pass.
    // In the second pass nothing names it.
    const pid_t bystander = ::fork();
    if (bystander == 0) {
      ::pause();
      ::_exit(0);
    }
    if (missing) {
      fs::remove(pidFile);
    } else {
      std::ofstream(pidFile) << bystander << "\n";
    }
    auto shutDown = vnsim({"shutdown", set.path(), udid});
    EXPECT_EQ(shutDown.status, 0) << shutDown.errorOutput;
    EXPECT_EQ(set.listedState(udid), "Shutdown");
    // 0 means the child has not ended; a pid here would mean that something killed it.
    EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander was signalled";
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
  }
}

// The steps share one set and one device and build on each other: the record is rewritten before
// the boot, and the runtime booted midway keeps running until the fixture reaps it.
TEST(SetCorruption, SmallerFaults) {
  DeviceSetFixture set;
  const std::string udid = set.create("phone");
  const std::string device = set.path() + "/" + udid;

  // Names: control characters and broken UTF-8 are refused, and whatever a record holds is
  // listed as one escaped line.
  for (const std::string name : {"a\nb", "\x1b[2Jx", "bad\xff", "c\xc2\x9b"}) {
    EXPECT_EQ(vnsim({"create", set.path(), name, "Test Phone", "iOS 18.2"}).status, 1) << name;
  }
  {
    std::ifstream in(device + "/device.plist");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // 22 is the length of `<string>phone</string>`: 8 + 5 + 9. The new name holds a real tab and
    // one backslash.
    text.replace(text.find("<string>phone</string>"), 22, "<string>ph\tone\\</string>");
    std::ofstream(device + "/device.plist") << text;
  }
  // The tab must appear as \x09 and the backslash doubled, so an escape cannot be confused with
  // the same characters in a name.
  EXPECT_NE(listLine(set.path(), udid).find(" ph\\x09one\\\\ "), std::string::npos) << listLine(set.path(), udid);

  // A delete cut short by a kill is finished by the next look at the set.
  const std::string leftover = set.path() + "/.deleting-00000000-0000-0000-0000-000000000002";
  fs::create_directories(leftover + "/data/Media");
  vnsim({"list", set.path()});
  EXPECT_FALSE(fs::exists(leftover));

  // Boot options and the runtime's log are the owner's only, whatever the set's mode.
  set.boot(udid, {"--env", "SECRET=1"});
  for (const char* file : {"/boot.plist", "/runtime.log"}) {
    struct stat status {};
    // Must be an ASSERT: after a failed stat the zeroed mode would pass the check below.
    ASSERT_EQ(::stat((device + file).c_str(), &status), 0);
    // 077 covers the group and other bits: 0600 gives 0, while 0644 would give 044 and fail.
    EXPECT_EQ(status.st_mode & 077, 0u) << file;
  }

  // Only create makes a set; every failure is one line and status 1, never an abort.
  const std::string mistyped = set.path() + "/no/such/set";
  auto listed = vnsim({"list", mistyped});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.errorOutput.find("no device set at " + mistyped), std::string::npos) << listed.errorOutput;
  EXPECT_EQ(vnsim({"boot", mistyped, udid}).status, 1);
  EXPECT_FALSE(fs::exists(mistyped));
  // 5000 characters exceed both the 255 bytes Linux file systems usually allow a name and the 4096
  // of PATH_MAX.
  const std::string overlong = set.path() + "/" + std::string(5000, 'x');
  const std::string closed = set.path() + "-closed";
  fs::create_directory(closed);
  ::chmod(closed.c_str(), 0);
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"list", ""},
                                                                     {"boot", "", udid},
                                                                     {"ctl", "", udid, "dump"},
                                                                     {"ctl", overlong, udid, "dump"},
                                                                     {"ctl", closed + "/set", udid, "dump"}}) {
    auto failed = vnsim(arguments);
    EXPECT_EQ(failed.status, 1) << arguments.front() << ": " << failed.errorOutput;
    // Exactly one newline: silence and a message of several lines both fail.
    EXPECT_EQ(std::count(failed.errorOutput.begin(), failed.errorOutput.end(), '\n'), 1) << failed.errorOutput;
  }
  ::chmod(closed.c_str(), 0700);
  fs::remove(closed);

  // A folder that cannot hold a set is named in the refusal, not left to the system's bare reason.
  for (const std::string folder : {"/", "/etc", "/proc"}) {
    auto refused = vnsim({"list", folder});
    EXPECT_EQ(refused.status, 1) << folder;
    // Joined as a path so that "/" gives "/device_set.plist" without a doubled slash; "/etc" gives
    // "/etc/device_set.plist".
    const std::string marker = (fs::path(folder) / "device_set.plist").string();
    EXPECT_NE(refused.errorOutput.find(marker + ": "), std::string::npos) << refused.errorOutput;
  }
}

}  // namespace
