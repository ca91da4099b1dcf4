// The contract for asking a target's launchd which services run which processes, and for
// stopping and starting a service.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Processes/ProcessFetcher.h"
#include "vnp/fnd/RegularExpression.h"

namespace vn {

struct ServiceAndProcess {
  std::string serviceName;
  std::int32_t processIdentifier = 0;
  bool operator==(const ServiceAndProcess&) const = default;
};

class LaunchCtlCommands {
 public:
  virtual ~LaunchCtlCommands();

  virtual Task<std::string> serviceName(std::int32_t processIdentifier) = 0;
  virtual Task<std::string> serviceName(RunningProcessInfo process) = 0;
  // Services with a running process whose list line the expression matches.
  virtual Task<std::map<std::string, std::int32_t>> serviceNamesAndProcessIdentifiers(
      std::shared_ptr<vnp::fnd::RegularExpression> matching) = 0;
  virtual Task<ServiceAndProcess> firstServiceNameAndProcessIdentifier(
      std::shared_ptr<vnp::fnd::RegularExpression> matching) = 0;
  virtual Task<bool> processIsRunningOnSimulator(RunningProcessInfo process) = 0;
  // Label → process identifier, absent for a service without a running process.
  virtual Task<std::map<std::string, std::optional<std::int32_t>>> listServices() = 0;
  // launchctl's standard output.
  virtual Task<std::string> stopService(std::string name) = 0;
  virtual Task<std::string> startService(std::string name) = 0;

  // Whether the service is listed with a running process.
  Task<bool> serviceIsRunning(std::string name);
  // Whether some listed service runs exactly this process.
  Task<bool> processIsRunning(std::int32_t processIdentifier);
};

}  // namespace vn
