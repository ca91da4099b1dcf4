#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"

namespace {

using vn::testing::DeviceSetFixture;

// Every boot makes its socket folder in /tmp; with /tmp full the boot fails, and says why rather
// than only that the runtime ended.
TEST(ServiceFolderBoot, WithTmpFullTheBootSaysTheRuntimesReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a process a /tmp of its own";
  // Outside /tmp, which the booting process sees replaced.
  std::string scratch = "/var/tmp/vt-XXXXXX";
  ASSERT_TRUE(::mkdtemp(scratch.data()));
  const std::string set = scratch + "/set";
  const auto created = DeviceSetFixture::vnsim({"create", set, "phone", "Test Phone", "iOS 18.2"});
  ASSERT_EQ(created.status, 0) << created.errorOutput;
  std::string udid = created.output.substr(0, created.output.find('\n'));

  // A /tmp with room for no file at all (its root takes the one inode), and one with room for the
  // folder and its owner file but not for a socket.
  for (const int inodes : {1, 3}) {
    SCOPED_TRACE(inodes);
    const std::string full =
        "mount -t tmpfs -o nr_inodes=" + std::to_string(inodes) + " none /tmp && exec \"$0\" \"$@\"";
    const auto probe = vn::testing::runCommand({"/usr/bin/unshare", "-m", "/bin/sh", "-c", full, "/bin/true"});
    if (probe.status != 0) {
      std::filesystem::remove_all(scratch);
      GTEST_SKIP() << "no mount namespace can be made here: " << probe.errorOutput;
    }
    const auto booted = vn::testing::runCommand(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", full, DeviceSetFixture::vnsimPath(), "boot", set, udid});
    EXPECT_NE(booted.status, 0);
    EXPECT_NE(booted.errorOutput.find("No space left on device"), std::string::npos) << booted.errorOutput;
    EXPECT_NE(booted.errorOutput.find("ended before the device booted"), std::string::npos) << booted.errorOutput;
  }
  EXPECT_EQ(DeviceSetFixture::vnsim({"reap", set}).status, 0);
  std::filesystem::remove_all(scratch);
}

// A process whose /tmp is not the runtime's finds no socket folder there; what it says names the
// socket and the folder it missed.
TEST(ServiceFolderBoot, AToolWithATmpOfItsOwnNamesTheFolderItCannotSee) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a process a /tmp of its own";
  std::string scratch = "/var/tmp/vt-XXXXXX";
  ASSERT_TRUE(::mkdtemp(scratch.data()));
  const std::string set = scratch + "/set";
  const auto created = DeviceSetFixture::vnsim({"create", set, "phone", "Test Phone", "iOS 18.2"});
  ASSERT_EQ(created.status, 0) << created.errorOutput;
  const std::string udid = created.output.substr(0, created.output.find('\n'));
  const auto booted = DeviceSetFixture::vnsim({"boot", set, udid});
  ASSERT_EQ(booted.status, 0) << booted.errorOutput;
  std::string folder;
  std::getline(std::ifstream(set + "/" + udid + "/runtime.namespace"), folder);

  const std::string own = "mount -t tmpfs none /tmp && exec \"$0\" \"$@\"";
  const auto attached = vn::testing::runCommand(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c", own, DeviceSetFixture::vnsimPath(), "ctl", set, udid, "dump"});
  const bool ownTmp = attached.errorOutput.find("mount:") == std::string::npos &&
                      attached.errorOutput.find("unshare:") == std::string::npos;
  if (ownTmp) {
    EXPECT_NE(attached.status, 0);
    EXPECT_NE(attached.errorOutput.find("the socket " + folder + "/testcontrol is missing: its folder " + folder +
                                        " is not there"),
              std::string::npos)
        << attached.errorOutput;
  }
  EXPECT_EQ(DeviceSetFixture::vnsim({"shutdown", set, udid}).status, 0);
  EXPECT_EQ(DeviceSetFixture::vnsim({"reap", set}).status, 0);
  std::filesystem::remove_all(scratch);
  if (!ownTmp) GTEST_SKIP() << "no mount namespace can be made here: " << attached.errorOutput;
}

}  // namespace
