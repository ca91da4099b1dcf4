// A device set of its own for one test, prepared with the vnsim command; at the end every device
// of it is shut down and the set removed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/ScratchDirectory.h"

namespace vn::testing {

class DeviceSetFixture {
 public:
  // Makes an empty set in a fresh folder below $TMPDIR (else /tmp).
  DeviceSetFixture();
  // Reaps the set's runtimes; the folder goes with it.
  ~DeviceSetFixture();
  DeviceSetFixture(const DeviceSetFixture&) = delete;
  DeviceSetFixture& operator=(const DeviceSetFixture&) = delete;

  const std::string& path() const { return scratch_.path(); }

  // Runs `vnsim <arguments>`, killed at the limit when one is given.
  static CommandResult vnsim(const std::vector<std::string>& arguments,
                             std::optional<std::chrono::milliseconds> limit = std::nullopt);
  static std::string vnsimPath();

  // Creates a device in the set and gives its UDID; fails the test when it cannot.
  std::string create(const std::string& name, const std::string& deviceType = "Test Phone",
                     const std::string& runtime = "iOS 18.2");
  // Boots a device of the set; fails the test when it cannot.
  void boot(const std::string& udid, const std::vector<std::string>& options = {});
  // The state name `vnsim list` shows for the device, "" when it is not listed.
  std::string listedState(const std::string& udid);

  // The pids of runtime processes, alive, that serve a device of this set.
  std::vector<int> liveRuntimes() const;

 private:
  ScratchDirectory scratch_{"vs"};
};

}  // namespace vn::testing
