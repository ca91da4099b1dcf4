// The device's display service: the IO-port inventory, the screens of the screen adapter, a
// display's current surface, and subscriptions to a display's surfaces and frames (see
// standin/common/DisplayProtocol.h).
#pragma once

#include <memory>

#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/XPCServer.h"
#include "standin/runtime/display/DisplayManager.h"

namespace vnsim::runtime {

class DisplayService final : public RuntimeService {
 public:
  // `tvOut`: the device's one screen is a TV-out port (class 2) and there is no class 0.
  // `newStyleScreens`: the runtime offers a screen-adapter port. The knob named "display" makes
  // every request fail (`service display error <domain> <code>`) or go unanswered.
  DisplayService(std::string address, vnp::dispatch::Queue queue, std::shared_ptr<DisplayManager> manager, bool tvOut,
                 bool newStyleScreens, const ServiceKnobs& knobs);

  static constexpr const char* kKnob = "display";

  std::string name() const override { return "display service"; }
  bool start(std::string* error) override;
  void stop() override;

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  std::shared_ptr<vnp::xpc::Array> ports() const;

  const std::shared_ptr<DisplayManager> manager_;
  const bool tvOut_;
  const bool newStyleScreens_;
  const ServiceKnobs& knobs_;
  XPCServer server_;
};

}  // namespace vnsim::runtime
