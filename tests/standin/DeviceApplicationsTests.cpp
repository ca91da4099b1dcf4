/*
 * Checks that a DeviceApplications rereads an Info.plist after the file is replaced and otherwise
 * answers from what it has read. One listing is taken first to fill it, and then inotify watches
 * on the bundle folders count the opens by file name, so a needless read shows even when the
 * answers are right. The watches must start after that first listing, and the test's own write
 * must be drained from the queue before the last count.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <filesystem>

#include "standin/runtime/DeviceApplications.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/posix/Descriptor.h"

namespace {

using vnsim::runtime::DeviceApplications;

std::string infoPlist(const std::string& identifier, const std::string& name) {
  return "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier +
         "</string><key>CFBundleName</key><string>" + name + "</string></dict></plist>";
}

// The opens of files named Info.plist in the watched folders since asked last.
int infoPlistOpens(int watch) {
  int opens = 0;
  alignas(inotify_event) char events[4096];
  // The watch is non-blocking, so an empty queue makes read return -1 and ends the loop; each call
  // therefore also resets the count.
  for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name) == "Info.plist") ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opens;
}

// Every listing of the device's applications (a dump, a launch, a client's list) used to read
// every Info.plist again; each is read once for each change of its file.
TEST(DeviceApplications, ListingsReadEachInfoPlistOncePerChange) {
  vn::testing::ScratchDirectory scratch("applications");
  scratch.write("Runtime/Applications/Listed.app/Info.plist", infoPlist("com.example.listed", "Listed"));
  scratch.write("Runtime/Applications/System.app/Info.plist", infoPlist("com.example.system", "System"));
  std::filesystem::create_directories(scratch / "Data");
  asio::io_context io;
  vnsim::runtime::InSimulatorProcesses processes(io, scratch / "Data");
  DeviceApplications applications(scratch / "Data", scratch / "Runtime", scratch / "device.log", processes,
                                  vnp::dispatch::Queue("test.applications"));
  const auto listed = applications.applications();
  ASSERT_EQ(listed.size(), 2u);
  const auto changed =
      std::find_if(listed.begin(), listed.end(), [](const auto& application) { return application.name == "Listed"; });
  ASSERT_NE(changed, listed.end());
  const std::string user = changed->bundlePath;
  const auto index = static_cast<std::size_t>(changed - listed.begin());

  const vnp::posix::Descriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch);
  // The folders are watched, not the files: their events carry the file name, and the watch
  // outlives the removal of Info.plist below.
  for (const auto& application : listed)
    ASSERT_GE(::inotify_add_watch(watch.get(), application.bundlePath.c_str(), IN_OPEN), 0);
  for (int listing = 0; listing < 3; ++listing) EXPECT_EQ(applications.applications().size(), 2u);
  EXPECT_EQ(infoPlistOpens(watch.get()), 0);

  std::filesystem::remove(user + "/Info.plist");
  scratch.write(user.substr(scratch.path().size() + 1) + "/Info.plist", infoPlist("com.example.listed", "Renamed"));
  // Writing the new file opened it too; that open is discarded here.
  infoPlistOpens(watch.get());
  EXPECT_EQ(applications.applications()[index].name, "Renamed");
  EXPECT_EQ(applications.applications()[index].name, "Renamed");
  // Two listings after the change, one open: the second reused the first's reading, and the
  // untouched bundle was not opened.
  EXPECT_EQ(infoPlistOpens(watch.get()), 1);
}

}  // namespace
