// The simulated location of a booted device: the device call that sets it, refused outside the
// ranges of degrees as the platform refuses it, the state in the test-control dump and a line in
// the device's log store for each change.
#pragma once

#include <optional>
#include <string>

#include "vnbase/threading/Mutex.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

class TestControlService;

class DeviceLocation {
 public:
  // `logStore` is the file the device's log lines are appended to.
  explicit DeviceLocation(std::string logStore) : logStore_(std::move(logStore)) {}

  // Why the coordinate was refused, or nothing when it was taken.
  std::optional<std::string> set(double latitude, double longitude);

  // Answers a "setLocation" control request; false for any other request.
  bool answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  // The dump's "location" section: {"latitude", "longitude"}, or null before the first change.
  void registerCommands(TestControlService& testControl);

 private:
  const std::string logStore_;
  mutable vnbase::Mutex mutex_;
  std::optional<std::pair<double, double>> coordinate_ VN_GUARDED_BY(mutex_);
};

// Appends one line to the device's log store, making its directory when it is missing.
void appendLogLine(const std::string& logStore, const std::string& line);

}  // namespace vnsim::runtime
