// The small command areas of a target: lifecycle, location, logs and power.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"

namespace vn {

class LifecycleCommands {
 public:
  virtual ~LifecycleCommands();
  // Waits until the target is in the state.
  virtual Task<void> resolveState(TargetState state) = 0;
  // Waits until the target is no longer in the state.
  virtual Task<void> resolveLeavesState(TargetState state) = 0;
};

class LocationCommands {
 public:
  virtual ~LocationCommands();
  virtual Task<void> set(double longitude, double latitude) = 0;
};

// A running log tail that writes into its consumer.
class LogOperation {
 public:
  virtual ~LogOperation();
  // The tool's process.
  virtual RunningSubprocess process() const = 0;
  virtual std::shared_ptr<DataConsumer> consumer() const = 0;
  virtual Task<void> waitUntilCompleted() = 0;
};

class LogCommands {
 public:
  virtual ~LogCommands();
  virtual Task<std::shared_ptr<LogOperation>> tail(std::vector<std::string> arguments,
                                                   std::shared_ptr<DataConsumer> consumer) = 0;
};

class PowerCommands {
 public:
  virtual ~PowerCommands();
  virtual Task<void> shutdown() = 0;
  virtual Task<void> reboot() = 0;
};

}  // namespace vn
