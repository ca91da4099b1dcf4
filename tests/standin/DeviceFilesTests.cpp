/*
 * Exercises what a device keeps on disk and how processes share it: the record in its plist, the
 * locks, the data folders, the runtime's pid and the folder in /tmp that holds the service
 * sockets. The plist tests go through DeviceDirectory, which takes the device lock for an update
 * and replaces the file whole. The service folder tests depend on an owner file whose lock tells a
 * live runtime from an ended one, and on runtime.namespace in the device directory, which records
 * the folder published last. Abandoned folders are made by a child process that exits without
 * cleaning up.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "standin/common/DeviceDirectory.h"
#include "standin/common/DeviceRecord.h"
#include "standin/common/FileLock.h"
#include "standin/common/ServiceAddress.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/cs/SimError.h"

namespace {

using vnsim::DeviceDirectory;
using vnsim::DeviceRecord;
using vnsim::DeviceState;
using vnsim::FileLock;

// The UDID is left as DeviceRecord sets it, so tests compare it with the written record and not
// with a literal. State 3 and sequence 7 are the starting values the later expectations count
// from.
DeviceRecord sampleRecord() {
  DeviceRecord record;
  record.name = "Phone";
  record.deviceType = "com.quorvel.vnsim.SimDeviceType.test-phone";
  record.runtime = "com.quorvel.vnsim.SimRuntime.iOS-18-2";
  record.state = 3;
  record.stateSeq = 7;
  record.bootNonce = 2;
  return record;
}

// The inode number tells a replaced file from one rewritten in place. The zeroed status makes a
// failed stat give 0.
ino_t inodeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

TEST(DeviceRecord, SurvivesTheTripThroughDevicePlist) {
  vn::testing::ScratchDirectory scratch;
  DeviceDirectory directory(scratch.path());
  const DeviceRecord written = sampleRecord();
  ASSERT_TRUE(directory.write(written));
  auto read = directory.read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->udid, written.udid);
  EXPECT_EQ(read->name, "Phone");
  EXPECT_EQ(read->deviceType, written.deviceType);
  EXPECT_EQ(read->runtime, written.runtime);
  EXPECT_EQ(read->state, 3u);
  EXPECT_EQ(read->stateSeq, 7u);
  EXPECT_EQ(read->bootNonce, 2u);
}

TEST(DeviceRecord, RefusesPlistsThatDoNotDescribeADevice) {
  const auto good = sampleRecord().toPropertyList();
  // Both helpers edit a copy of the good dictionary, so a case differs from a valid record in one
  // key and its refusal can be put down to that key.
  auto without = [&](const char* key) {
    auto dict = good;
    dict.erase(key);
    return vnp::cf::Value(dict);
  };
  auto with = [&](const char* key, vnp::cf::Value value) {
    auto dict = good;
    dict[key] = std::move(value);
    return vnp::cf::Value(dict);
  };
  const std::pair<const char*, vnp::cf::Value> cases[] = {
      {"an array", vnp::cf::Value(vnp::cf::Array{})},
      {"no UDID", without("UDID")},
      {"a UDID that is no UUID", with("UDID", "not-a-uuid")},
      {"no state", without("state")},
      {"a state as text", with("state", "3")},
      {"a negative state", with("state", -1)},
      {"no runtime", without("runtime")},
  };
  for (const auto& [what, value] : cases) {
    // A new error for each case, so one left by an earlier case cannot satisfy the check.
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(DeviceRecord::fromPropertyList(value, &error)) << what;
    ASSERT_TRUE(error) << what;
    EXPECT_EQ(error->domain(), vnp::cs::kSimErrorDomain) << what;
  }
  // Counters missing from an older file read as zero.
  auto dict = good;
  dict.erase("stateSeq");
  dict.erase("bootNonce");
  auto old = DeviceRecord::fromPropertyList(dict, nullptr);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->stateSeq, 0u);
  EXPECT_EQ(old->bootNonce, 0u);
}

TEST(DeviceRecord, CountsEveryStateChangeAndKnowsTheRunningStates) {
  DeviceRecord record = sampleRecord();
  record.setState(DeviceState::shuttingDown);
  record.setState(DeviceState::shutdown);
  // Two changes take the sequence from 7 to 9, while the state holds just the last one, shutdown,
  // which is 1.
  EXPECT_EQ(record.state, 1u);
  EXPECT_EQ(record.stateSeq, 9u);
  // The index is the state's number: 2, 3 and 4 count as running; 0, 1, 5 and 6 do not.
  const bool running[] = {false, false, true, true, true, false, false};
  for (std::uint64_t state = 0; state < std::size(running); ++state) {
    EXPECT_EQ(vnsim::isRunningState(state), running[state]) << state;
  }
}

TEST(FileLock, AnExclusiveLockKeepsOthersOutUntilReleased) {
  vn::testing::ScratchDirectory scratch;
  const std::string path = scratch / "runtime.lock";
  EXPECT_FALSE(vnsim::isLockHeld(path)) << "a missing file is not held";
  EXPECT_FALSE(std::filesystem::exists(path)) << "probing makes no file";

  auto held = FileLock::acquire(path, FileLock::Mode::exclusive, false);
  ASSERT_TRUE(held);
  EXPECT_TRUE(vnsim::isLockHeld(path));
  vnp::posix::FileFailure failure;
  // The second attempt comes from the same process and is still refused. With waiting turned off
  // it returns at once with EWOULDBLOCK; a waiting one would hang here, as the holder is this very
  // thread.
  EXPECT_FALSE(FileLock::acquire(path, FileLock::Mode::exclusive, false, &failure));
  EXPECT_EQ(failure.errorNumber, EWOULDBLOCK);
  EXPECT_FALSE(FileLock::acquire(path, FileLock::Mode::shared, false));

  // Handing the descriptor on keeps the lock; closing it frees it.
  const int fd = held->release();
  // The lock object no longer owns the descriptor after release, so destroying it must not close
  // the file; from here the plain close below is what ends the lock.
  held.reset();
  EXPECT_TRUE(vnsim::isLockHeld(path));
  ::close(fd);
  EXPECT_FALSE(vnsim::isLockHeld(path));
  EXPECT_TRUE(FileLock::acquire(path, FileLock::Mode::exclusive, false));
}

// Each would block the probe or the lock for good if it were opened as a file.
TEST(FileLock, OnlyARegularFileIsALock) {
  vn::testing::ScratchDirectory scratch;
  const std::string fifo = scratch / "fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = scratch / "device.lock";
  std::filesystem::create_symlink("/dev/zero", device);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file"}, {device, "not a regular file"}, {scratch.path(), "Is a directory"}};
  for (const auto& [path, reason] : cases) {
    EXPECT_FALSE(vnsim::isLockHeld(path)) << path;
    vnp::posix::FileFailure failure;
    // Waiting is turned on, so the refusal has to come from the kind of file before any wait for a
    // lock. The directory's reason is the system's text for EISDIR.
    EXPECT_FALSE(FileLock::acquire(path, FileLock::Mode::exclusive, true, &failure)) << path;
    EXPECT_EQ(failure.description(), reason) << path;
  }
}

TEST(DeviceDirectory, UpdateRewritesOnlyWhenTheChangeSaysSo) {
  vn::testing::ScratchDirectory scratch;
  DeviceDirectory directory(scratch.path());
  ASSERT_TRUE(directory.write(sampleRecord()));
  const ino_t before = inodeOf(directory.plistPath());

  // The callback edits the record and then returns false, so the edit must be dropped: the plist
  // keeps its inode and still reads state 3.
  auto unchanged = directory.update([](DeviceRecord& record) {
    record.setState(DeviceState::shutdown);
    return false;
  });
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(inodeOf(directory.plistPath()), before);
  EXPECT_EQ(directory.read()->state, 3u);

  auto changed = directory.update([](DeviceRecord& record) {
    record.setState(DeviceState::shutdown);
    return true;
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->state, 1u);
  EXPECT_NE(inodeOf(directory.plistPath()), before) << "replaced whole, never rewritten in place";
  EXPECT_EQ(directory.read()->state, 1u);
  EXPECT_FALSE(vnsim::isLockHeld(directory.deviceLockPath())) << "the device lock is let go afterwards";

  vnp::fnd::ErrorRef error;
  // The directory does not exist, so even a callback that asks for a write ends in a failure with
  // its error filled in.
  EXPECT_FALSE(DeviceDirectory(scratch / "gone").update([](DeviceRecord&) { return true; }, &error));
  EXPECT_TRUE(error);
}

TEST(DeviceDirectory, EraseLeavesAFreshSkeleton) {
  vn::testing::ScratchDirectory scratch;
  DeviceDirectory directory(scratch.path());
  ASSERT_TRUE(directory.makeDataSkeleton());
  scratch.write("data/Library/Preferences/com.example.plist", "x");
  scratch.write("data/Documents/notes.txt", "x");
  ASSERT_TRUE(directory.eraseData());
  EXPECT_FALSE(std::filesystem::exists(scratch / "data/Library/Preferences/com.example.plist"));
  // Documents is not part of the skeleton, so it goes with its file; the Preferences folder loses
  // its file but is there again.
  EXPECT_FALSE(std::filesystem::exists(scratch / "data/Documents"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "data/Library/Preferences"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "data/Library/Caches/locationd"));
}

TEST(DeviceDirectory, RuntimePidIsReadBackAndJunkIsNoPid) {
  vn::testing::ScratchDirectory scratch;
  DeviceDirectory directory(scratch.path());
  EXPECT_FALSE(directory.runtimePid());
  ASSERT_TRUE(directory.writeRuntimePid(4242));
  EXPECT_EQ(directory.runtimePid(), 4242);
  // Text that is no number must read as no pid, just like the missing file above, and must not
  // become a number such as 0.
  scratch.write("runtime.pid", "nonsense");
  EXPECT_FALSE(directory.runtimePid());
}

TEST(ServiceAddress, HashesTheDevicePathUntilABootPublishesAFolderOnlyItsUserEnters) {
  auto a = vnsim::serviceAddress("/tmp", "UDID", "svc");
  EXPECT_EQ(a.rfind("vnsim/", 0), 0u);
  // Only the length is compared: the digits stand for eight characters derived from the path,
  // which differ from one device path to the next.
  EXPECT_EQ(a.size(), std::string("vnsim/12345678/UDID/svc").size());
  EXPECT_EQ(vnsim::serviceAddress("/tmp/", "UDID", "svc"), a);  // the real path counts
  EXPECT_NE(vnsim::serviceAddress("/var", "UDID", "svc"), a);

  // However long the set's path, a service's socket path fits a socket address.
  vn::testing::ScratchDirectory scratch;
  // This one path component is 200 characters long, more than the 108 bytes of sun_path on Linux,
  // so a socket placed below the device directory could not be bound.
  const std::string device = scratch.path() + "/" + std::string(200, 'd');
  ASSERT_EQ(::mkdir(device.c_str(), 0700), 0);
  std::string published;
  {
    auto folder = vnsim::ServiceFolder::publish(device);
    ASSERT_TRUE(folder) << std::strerror(errno);
    published = vnsim::serviceAddress(device, "UDID", "coredevice/remote.devicecontrol.orientation");
    // The slash in the service's name becomes a dot, which keeps the socket directly in the folder
    // with no subfolder to create.
    EXPECT_EQ(published, folder->path() + "/coredevice.remote.devicecontrol.orientation");
    EXPECT_LT(published.size(), sizeof(sockaddr_un::sun_path));
    struct stat status {};
    ASSERT_EQ(::stat(folder->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "its user's only";
    ASSERT_EQ(::stat((device + "/runtime.namespace").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the owner's only";

    auto next = vnsim::ServiceFolder::publish(device);
    ASSERT_TRUE(next);
    // The address is cut to the length of the new folder's path and must differ from the first
    // folder, which shows that the record now names the later boot.
    EXPECT_NE(vnsim::serviceAddress(device, "UDID", "svc").substr(0, next->path().size()), folder->path())
        << "fresh at each boot";
    EXPECT_TRUE(std::filesystem::exists(folder->path())) << "a folder whose runtime lives stays";
  }
  // The service's own slash was replaced, so the last slash ends the folder's path. The block
  // above has destroyed both folder objects by now.
  EXPECT_FALSE(std::filesystem::exists(published.substr(0, published.rfind('/')))) << "gone with its runtime";
}

// Any boot of this user removes the folders of ended runtimes, and tests run side by side: the
// folders these tests leave without a runtime are made in a /tmp of the test's own where the
// process may mount one.
class ServiceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: a mount namespace of its own first, then private propagation so that the
    // new mount does not reach the rest of the system, then the empty /tmp. Without the privilege
    // a step fails, the rest are skipped and the test runs in the shared /tmp.
    ownTmp_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("vn-tmp", "/tmp", "tmpfs", 0, "mode=1777") == 0;
  }
  void TearDown() override {
    // A lazy unmount works even while something in /tmp is still open.
    if (ownTmp_) ::umount2("/tmp", MNT_DETACH);
  }

 private:
  bool ownTmp_ = false;
};

// A runtime killed outright: its folder stays, with its owner file unlocked.
std::string abandonedFolder(const std::string& device) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    // The child leaves through _exit with this object still in scope, so its destructor does not
    // run and the folder stays. The kernel closes the child's descriptors, which frees the lock on
    // the owner file.
    auto folder = vnsim::ServiceFolder::publish(device);
    const std::string path = folder ? folder->path() : "";
    (void)!::write(report[1], path.data(), path.size());
    ::_exit(0);
  }
  ::close(report[1]);
  // One zero byte is held back from the read, so the path is terminated. If publishing failed,
  // nothing is written and the result is empty.
  char path[64] = {};
  (void)!::read(report[0], path, sizeof path - 1);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for, so the owner file's lock is already free when the caller gets
  // the path.
  return path;
}

std::string userFolder(const std::string& inside) {
  // mkdtemp fills in the X's within this string, which then names the folder. Its form matches a
  // runtime's folder, but the text written inside is no marker.
  std::string folder = "/tmp/vnsim.XXXXXX";
  if (!::mkdtemp(folder.data())) return {};
  std::ofstream(folder + "/" + inside) << "kept";
  return folder;
}

void record(const std::string& device, const std::string& folder) {
  std::ofstream(device + "/runtime.namespace", std::ios::trunc) << folder;
}

// A copy of a device directory carries the record of the original's folder; an edited record can
// name any folder of the same form. Only a folder made for this very directory whose runtime is
// gone is removed, and in it only what a runtime makes.
TEST_F(ServiceFolder, RemovesOnlyTheFolderMadeForThisDeviceThatNoRuntimeServes) {
  vn::testing::ScratchDirectory scratch;
  const std::string original = scratch.path() + "/original";
  const std::string copy = scratch.path() + "/copy";
  ASSERT_EQ(::mkdir(original.c_str(), 0700), 0);
  {
    auto live = vnsim::ServiceFolder::publish(original);
    ASSERT_TRUE(live);
    // The copy brings runtime.namespace along, so both directories now name the live folder.
    // Neither removal below may touch it.
    ASSERT_EQ(std::system(("cp -a " + original + " " + copy).c_str()), 0);
    vnsim::ServiceFolder::removeRecorded(copy);
    vnsim::ServiceFolder::removeRecorded(original);
    EXPECT_TRUE(std::filesystem::exists(live->path())) << "served by a runtime";
    auto copied = vnsim::ServiceFolder::publish(copy);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->path(), live->path()) << "a copy's device boots with a folder of its own";
    EXPECT_TRUE(std::filesystem::exists(live->path() + "/owner"));
  }

  const std::string ended = abandonedFolder(original);
  ASSERT_FALSE(ended.empty());
  // The old copy has to go first: cp would put the original inside an existing directory, and the
  // copy's record would stay the old one.
  std::filesystem::remove_all(copy);
  ASSERT_EQ(std::system(("cp -a " + original + " " + copy).c_str()), 0);
  vnsim::ServiceFolder::removeRecorded(copy);
  EXPECT_TRUE(std::filesystem::exists(ended + "/owner")) << "made for the original, not for its copy";

  // The ended runtime's sockets and owner file go; what else is in its folder stays, and the
  // folder with it.
  const std::string kept = ended + "/notes";
  std::ofstream(kept) << "mine";
  // A bare socket node is enough here, since removal looks at what is in the folder and nobody
  // needs to listen on it.
  ASSERT_EQ(::mknod((ended + "/control").c_str(), S_IFSOCK | 0600, 0), 0);
  vnsim::ServiceFolder::removeRecorded(original);
  EXPECT_FALSE(std::filesystem::exists(ended + "/control"));
  EXPECT_FALSE(std::filesystem::exists(ended + "/owner"));
  EXPECT_TRUE(std::filesystem::exists(kept));
  // The notes kept the folder in place, so the test clears it away itself.
  std::filesystem::remove_all(ended);

  // Folders of the same form that no runtime made: without an owner file, with one that is no
  // marker, with the marker of another directory.
  for (const std::string& inside : {std::string("notes"), std::string("owner")}) {
    SCOPED_TRACE(inside);
    const std::string other = userFolder(inside);
    ASSERT_FALSE(other.empty());
    record(original, other);
    vnsim::ServiceFolder::removeRecorded(original);
    // Both ways of removal are tried: the one that follows the device's record and the one that
    // looks through the folders in /tmp.
    vnsim::ServiceFolder::removeAbandoned();
    EXPECT_TRUE(std::filesystem::exists(other + "/" + inside));
    std::filesystem::remove_all(other);
  }
  const std::string another = scratch.path() + "/another";
  ASSERT_EQ(::mkdir(another.c_str(), 0700), 0);
  const std::string theirs = abandonedFolder(another);
  ASSERT_FALSE(theirs.empty());
  // The marker in this folder is genuine and its runtime has ended; only the directory it was made
  // for differs from the one that names it.
  record(original, theirs);
  vnsim::ServiceFolder::removeRecorded(original);
  EXPECT_TRUE(std::filesystem::exists(theirs + "/owner")) << "made for another device";
  std::filesystem::remove_all(theirs);
}

// Devices that never boot again would leave their folders for good: any boot removes the folders
// whose runtimes are gone, whichever device they served.
TEST_F(ServiceFolder, ABootRemovesTheFoldersOfEndedRuntimes) {
  vn::testing::ScratchDirectory scratch;
  const std::string gone = scratch.path() + "/gone";
  const std::string live = scratch.path() + "/live";
  const std::string booting = scratch.path() + "/booting";
  for (const auto& device : {gone, live, booting}) ASSERT_EQ(::mkdir(device.c_str(), 0700), 0);
  const std::string ended = abandonedFolder(gone);
  ASSERT_FALSE(ended.empty());
  auto running = vnsim::ServiceFolder::publish(live);
  ASSERT_TRUE(running);
  const std::string unmarked = userFolder("notes");
  ASSERT_FALSE(unmarked.empty());

  // The running folder and the unmarked one exist before this boot, so this publish has to pass
  // over both.
  auto booted = vnsim::ServiceFolder::publish(booting);
  ASSERT_TRUE(booted);
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(running->path() + "/owner"));
  EXPECT_TRUE(std::filesystem::exists(unmarked + "/notes")) << "no runtime's folder";
  std::filesystem::remove_all(unmarked);
}

}  // namespace
