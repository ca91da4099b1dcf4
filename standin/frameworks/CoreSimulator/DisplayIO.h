// The IO client of a booted device and what it hands out: ports, display descriptors (with the
// screen interface on runtimes that have it), their states, the screen adapter and its screens.
// They are proxies of the runtime's display service: every question is one request, and
// registering callbacks opens a subscription that delivers the runtime's surfaces and frames.
// What arrives is checked; anything malformed is refused with a line on standard error.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "standin/frameworks/CoreSimulator/ControlChannel.h"
#include "vnp/cs/SimDisplay.h"

namespace vnsim::coresimulator {

class IOClient final : public vnp::cs::SimDeviceIOClient {
 public:
  IOClient(std::string address, std::string deviceDescription);

  std::optional<std::vector<vnp::cs::ObjectRef>> ioPorts(vnp::fnd::ErrorRef* error) override;
  std::string className() const override { return "SimDeviceIOClient"; }
  std::string description() const override;

 private:
  const std::string address_;
  const std::string deviceDescription_;
  const std::shared_ptr<ControlChannel> channel_;
};

}  // namespace vnsim::coresimulator
