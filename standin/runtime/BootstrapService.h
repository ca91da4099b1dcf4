// The one door of the device's in-simulator programs (the guest) into the device's own state:
// its accessibility settings, the device orientation (as a motion-state number) and the displays.
// Every request is checked; a malformed one gets an error reply.
#pragma once

#include <memory>
#include <string>

#include "standin/runtime/AccessibilitySettings.h"
#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/TestControlService.h"
#include "standin/runtime/XPCServer.h"

namespace vnsim::runtime {

class BootstrapService final : public RuntimeService {
 public:
  BootstrapService(std::string address, vnp::dispatch::Queue queue, AccessibilitySettings& settings,
                   std::shared_ptr<DisplayModel> displays);

  std::string name() const override { return "bootstrap"; }
  bool start(std::string* error) override { return server_.start(error); }
  void stop() override { server_.stop(); }

  // Test control: `settings`, one "<name> <0|1>" line per accessibility setting.
  void registerCommands(TestControlService& testControl);

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  void answerSetting(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  AccessibilitySettings& settings_;
  std::shared_ptr<DisplayModel> displays_;
  XPCServer server_;
};

}  // namespace vnsim::runtime
