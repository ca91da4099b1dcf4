/*
 * Drives the vnsim command for a test, each call being a separate process run through runCommand.
 * create gives the UDID that boot and listedState take, and both put the set's path before it.
 * liveRuntimes does not ask vnsim but reads /proc, so the destructor's last check is independent
 * of what the tool reports.
 */
#include "tests/support/DeviceSetFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace vn::testing {

DeviceSetFixture::DeviceSetFixture() = default;

// The body runs before scratch_ is destroyed, so the set's folder still exists while its runtimes
// are reaped.
DeviceSetFixture::~DeviceSetFixture() {
  auto reaped = vnsim({"reap", path()});
  EXPECT_EQ(reaped.status, 0) << reaped.errorOutput;
  EXPECT_TRUE(liveRuntimes().empty()) << "runtimes left behind in " << path();
}

std::string DeviceSetFixture::vnsimPath() { return VN_BUILD_DIR "/standin/tools/vnsim"; }

CommandResult DeviceSetFixture::vnsim(const std::vector<std::string>& arguments,
                                      std::optional<std::chrono::milliseconds> limit) {
  std::vector<std::string> argv{vnsimPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(argv, limit);
}

std::string DeviceSetFixture::create(const std::string& name, const std::string& deviceType,
                                     const std::string& runtime) {
  auto created = vnsim({"create", path(), name, deviceType, runtime});
  EXPECT_EQ(created.status, 0) << created.errorOutput;
  // vnsim prints the UDID with a line end, which would spoil the paths and comparisons built from
  // it.
  std::string udid = created.output;
  while (!udid.empty() && (udid.back() == '\n' || udid.back() == ' ')) udid.pop_back();
  return udid;
}

void DeviceSetFixture::boot(const std::string& udid, const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"boot", path(), udid};
  arguments.insert(arguments.end(), options.begin(), options.end());
  auto booted = vnsim(arguments);
  EXPECT_EQ(booted.status, 0) << booted.errorOutput;
}

std::string DeviceSetFixture::listedState(const std::string& udid) {
  auto listed = vnsim({"list", path()});
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string listedUdid, state;
    words >> listedUdid >> state;
    if (listedUdid == udid) return state;
  }
  return "";
}

namespace {

// The file's bytes; whatever could be read when the process it describes goes away meanwhile.
std::string readProcFile(const std::filesystem::path& path) {
  std::string contents;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) contents.append(buffer, static_cast<std::size_t>(count));
  ::close(fd);
  return contents;
}

}  // namespace

// Collects matching processes with their parents first and filters afterwards, because /proc may
// list a child before its parent.
std::vector<int> DeviceSetFixture::liveRuntimes() const {
  // A runtime's child between its fork and its exec still shows the runtime's command line.
  std::map<int, int> parents;
  std::error_code failure;
  for (std::filesystem::directory_iterator it("/proc", failure), end; !failure && it != end; it.increment(failure)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string arguments = readProcFile(entry.path() / "cmdline");
    // The slash after the path keeps a set /tmp/vs1 from matching a runtime of /tmp/vs12. A
    // process that has gone meanwhile reads as "" and is skipped here too.
    if (arguments.find("vnsim-runtime") == std::string::npos || arguments.find(path() + "/") == std::string::npos) {
      continue;
    }
    // After the name: the state, then the parent's pid.
    const std::string statLine = readProcFile(entry.path() / "stat");
    // The name may itself contain ")", so the last one is taken. In `812 (vnsim-runtime) S 640
    // ...` the state is 2 characters after it and the parent's pid starts at 4.
    const auto afterName = statLine.rfind(')');
    if (afterName == std::string::npos || statLine.size() <= afterName + 2) continue;
    // A zombie has ended; only its parent's reaping is left.
    if (statLine[afterName + 2] == 'Z') continue;
    parents[std::stoi(name)] = std::atoi(statLine.c_str() + afterName + 4);
  }
  std::vector<int> pids;
  for (const auto& [pid, parent] : parents) {
    // With 812 under parent 1 and 815 under parent 812, only 812 is returned: 815 is a fork of the
    // runtime, not another runtime.
    if (!parents.contains(parent)) pids.push_back(pid);
  }
  return pids;
}

}  // namespace vn::testing
