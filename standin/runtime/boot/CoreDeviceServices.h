// The device feature services the runtime profile vends, each on an endpoint of its own that the
// control service's lookup hands out. A vended feature without an implementation here yet checks
// request envelopes and answers every action with a provider error. Test-control knobs can make
// any feature answer wrongly or not at all; one-way messages go to the feature's receive().
#pragma once

#include <map>
#include <memory>
#include <string>

#include "standin/common/RuntimeProfile.h"
#include "standin/runtime/CoreDeviceFeature.h"
#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceDirectory.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/XPCServer.h"
#include "standin/runtime/input/InputDevice.h"

namespace vnsim::runtime {

class CoreDeviceServices final : public RuntimeService {
 public:
  // `address` gives the endpoint address of a service by name.
  CoreDeviceServices(const RuntimeProfile& profile, std::string udid,
                     std::function<std::string(const std::string&)> address, vnp::dispatch::Queue queue,
                     ServiceDirectory& directory, const ServiceKnobs& knobs, InputDevice& input,
                     std::shared_ptr<DisplayModel> displays);
  ~CoreDeviceServices() override;

  std::string name() const override { return "device feature services"; }
  bool start(std::string* error) override;
  void stop() override;

 private:
  struct Feature {
    std::unique_ptr<CoreDeviceFeature> implementation;
    std::unique_ptr<XPCServer> server;
  };
  void handle(CoreDeviceFeature& feature, const std::shared_ptr<vnp::xpc::Dictionary>& message,
              vnp::xpc::Connection& connection);

  vnp::dispatch::Queue queue_;
  ServiceDirectory& directory_;
  const ServiceKnobs& knobs_;
  std::vector<std::unique_ptr<Feature>> features_;
};

}  // namespace vnsim::runtime
