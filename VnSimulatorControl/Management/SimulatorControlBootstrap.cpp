/*
 * Brings up simulator control in a fixed order: frameworks, service context, device set, then the
 * simulator set built on it.
 */
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"

namespace vn {

namespace {

constexpr const char* kSetLoggerName = "simulator_set";

std::shared_ptr<SimulatorServiceContext> loadedServiceContext(const SimulatorControlConfiguration& configuration) {
  // Loading comes first because the service context is requested from the frameworks loaded here.
  configuration.essentialFrameworks()->loadPrivateFrameworks(configuration.logger());
  return SimulatorServiceContext::sharedServiceContext(configuration.logger(), configuration.essentialFrameworks());
}

}  // namespace

// The context is built from the member, not the moved-from parameter; this relies on
// configuration_ being declared first.
SimulatorControlBootstrap::SimulatorControlBootstrap(SimulatorControlConfiguration configuration)
    : configuration_(std::move(configuration)), serviceContext_(loadedServiceContext(configuration_)) {
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet = serviceContext_->createDeviceSet(configuration_);
  set_ = SimulatorSet::make(configuration_, std::move(deviceSet), nullptr,
                            configuration_.logger()->withName(kSetLoggerName));
}

}  // namespace vn
