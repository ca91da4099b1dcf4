// What the XPC connector needs of a simulator, over its CoreSimulator device.
#pragma once

#include <memory>
#include <string>

#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class SimDeviceNamespace : public SimulatorXPCNamespace, public std::enable_shared_from_this<SimDeviceNamespace> {
 public:
  // `queue` is where bootFinished() polls.
  SimDeviceNamespace(std::shared_ptr<vnp::cs::SimDevice> device, vnp::dispatch::Queue queue)
      : device(std::move(device)), queue(std::move(queue)) {}

  // The device's state; a number that names no state reads as unknown.
  TargetState simulatorState() override;
  // Asks the device for the service's port and turns it into a sim-to-host connection.
  std::shared_ptr<vnp::xpc::Connection> lookup(const std::string& service) override;
  // Polls every 0.1 seconds, without a deadline, until the device is no longer booting.
  Task<void> bootFinished() override;

  std::shared_ptr<vnp::cs::SimDevice> device;
  vnp::dispatch::Queue queue;
};

}  // namespace vn
