// The process-wide simulator service context of the selected developer directory, and the device
// sets it opens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/cs/SimServiceContext.h"

namespace vn {

class SimulatorServiceContext {
 public:
  // The shared context: created once per process under a lock (the framework load included); a
  // failed creation caches nothing, so the next call tries again. The logger of a call that finds
  // the context made plays no part, nor does its loader. Fails with SimulatorServiceContextError or
  // the framework loader's error.
  static std::shared_ptr<SimulatorServiceContext> sharedServiceContext(
      const Logger& logger, const std::shared_ptr<FrameworkLoading>& essentialFrameworks =
                                SimulatorControlFrameworkLoader::essentialFrameworks());
  static std::shared_ptr<SimulatorServiceContext> sharedServiceContext();
  // Forgets the shared context, so a test program's tests do not depend on their order.
  static void resetSharedServiceContextForTesting();

  // A new context for the developer directory, not cached: the steps of the shared one.
  static std::shared_ptr<SimulatorServiceContext> create(const std::string& developerDirectory, const Logger& logger,
                                                         const std::shared_ptr<FrameworkLoading>& essentialFrameworks =
                                                             SimulatorControlFrameworkLoader::essentialFrameworks());

  const std::shared_ptr<vnp::cs::SimServiceContext>& serviceContext() const { return serviceContext_; }

  // What the context offers; a list with a missing element reads as empty.
  std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> supportedDeviceTypes() const;
  std::vector<std::shared_ptr<vnp::cs::SimRuntime>> supportedRuntimes() const;

  // The configured device set: the default one, or the one at the configuration's path, which is
  // created when missing. Fails with SimulatorServiceContextError.
  std::shared_ptr<vnp::cs::SimDeviceSet> createDeviceSet(const SimulatorControlConfiguration& configuration) const;

  explicit SimulatorServiceContext(std::shared_ptr<vnp::cs::SimServiceContext> serviceContext)
      : serviceContext_(std::move(serviceContext)) {}

 private:
  std::shared_ptr<vnp::cs::SimServiceContext> serviceContext_;
};

}  // namespace vn
