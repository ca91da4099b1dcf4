// The device's control service: what the simulator framework asks of a running device. The
// service lookup (a vended service answers its endpoint address, any other one the simulator
// framework's "service not supported" error), spawning in-simulator processes, whose end is
// reported to the asking connection, posting Darwin notifications, and the device calls of the
// settings, the location, the media, the applications, pushes and privacy grants. A device call set to fail through
// test control (by its command's name) fails before it is served.
#pragma once

#include "standin/runtime/DeviceApplications.h"
#include "standin/runtime/DeviceLocation.h"
#include "standin/runtime/DeviceMedia.h"
#include "standin/runtime/DeviceSettings.h"
#include "standin/runtime/GuestStores.h"
#include "standin/runtime/InSimulatorProcesses.h"
#include "standin/runtime/NotifyService.h"
#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceDirectory.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/XPCServer.h"

namespace vnsim::runtime {

class ControlService final : public RuntimeService {
 public:
  ControlService(std::string address, vnp::dispatch::Queue queue, const ServiceDirectory& directory,
                 InSimulatorProcesses& processes, NotifyService& notifications, DeviceSettings& settings,
                 DeviceLocation& location, DeviceMedia& media, ServiceKnobs& knobs, DeviceApplications& applications,
                 GuestStores& guestStores);

  std::string name() const override { return "control service"; }
  bool start(std::string* error) override { return server_.start(error); }
  void stop() override { server_.stop(); }

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  void spawn(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  const ServiceDirectory& directory_;
  InSimulatorProcesses& processes_;
  NotifyService& notifications_;
  DeviceSettings& settings_;
  DeviceLocation& location_;
  DeviceMedia& media_;
  ServiceKnobs& knobs_;
  DeviceApplications& applications_;
  GuestStores& guestStores_;
  vnp::dispatch::Queue queue_;
  XPCServer server_;
};

}  // namespace vnsim::runtime
