// Failures of opening the simulator service and its device sets.
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// The framework's own error, when it gave one, is the underlying error.
class SimulatorServiceContextError : public Error {
 public:
  struct ServiceContextUnavailable {
    std::string developerDirectory;
  };
  struct DefaultDeviceSetUnavailable {};
  struct DeviceSetUnavailable {
    std::string configuration;
  };
  struct DeviceSetDirectoryCreationFailed {
    std::string path;
    std::error_code reason;
  };
  struct DeviceSetPathResolutionFailed {
    std::string path;
    int errorNumber = 0;
  };
  struct ServiceContextClassUnavailable {};
  struct NoFullXcodeSelected {};
  using Case = std::variant<ServiceContextUnavailable, DefaultDeviceSetUnavailable, DeviceSetUnavailable,
                            DeviceSetDirectoryCreationFailed, DeviceSetPathResolutionFailed,
                            ServiceContextClassUnavailable, NoFullXcodeSelected>;

  explicit SimulatorServiceContextError(Case errorCase, std::exception_ptr underlying = nullptr);

  static SimulatorServiceContextError serviceContextUnavailable(std::string developerDirectory,
                                                                std::exception_ptr underlying);
  static SimulatorServiceContextError defaultDeviceSetUnavailable(std::exception_ptr underlying);
  static SimulatorServiceContextError deviceSetUnavailable(std::string configuration, std::exception_ptr underlying);
  static SimulatorServiceContextError deviceSetDirectoryCreationFailed(std::string path, std::error_code reason);
  static SimulatorServiceContextError deviceSetPathResolutionFailed(std::string path, int errorNumber);
  static SimulatorServiceContextError serviceContextClassUnavailable();
  static SimulatorServiceContextError noFullXcodeSelected();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

// Failures of looking up the platform's default device set path.
class SimulatorDeviceSetError : public Error {
 public:
  struct SimDeviceSetUnavailable {};
  struct DefaultPathUnavailable {};
  using Case = std::variant<SimDeviceSetUnavailable, DefaultPathUnavailable>;

  explicit SimulatorDeviceSetError(Case errorCase);

  static SimulatorDeviceSetError simDeviceSetUnavailable();
  static SimulatorDeviceSetError defaultPathUnavailable();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
