// The device's test-control service: knobs that tests (and `vnsim ctl`) turn to drive clients
// into their error paths. For now: `service <name> normal|error <domain> <code>|silent|malformed|
// interrupt`, which sets how a feature service answers.
#pragma once

#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/XPCServer.h"

namespace vnsim::runtime {

class TestControlService final : public RuntimeService {
 public:
  TestControlService(std::string address, vnp::dispatch::Queue queue, ServiceKnobs& knobs);

  std::string name() const override { return "test control"; }
  bool start(std::string* error) override { return server_.start(error); }
  void stop() override { server_.stop(); }

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  ServiceKnobs& knobs_;
  XPCServer server_;
};

}  // namespace vnsim::runtime
