// Failures of opening the simulator service and its device sets.
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// A case's underlying error, when there is one, follows its sentence after ": ".
struct SimulatorServiceContextErrorCases {
  struct ServiceContextUnavailable {
    std::string developerDirectory;
    std::exception_ptr underlying;
  };
  struct DefaultDeviceSetUnavailable {
    std::exception_ptr underlying;
  };
  struct DeviceSetUnavailable {
    std::string configuration;
    std::exception_ptr underlying;
  };
  struct DeviceSetDirectoryCreationFailed {
    std::string path;
    std::error_code underlying;
  };
  struct DeviceSetPathResolutionFailed {
    std::string path;
    int errorNumber = 0;
  };
  struct ServiceContextClassUnavailable {};
  // Carries why the lookup found none, when it failed.
  struct NoFullXcodeSelected {
    std::exception_ptr underlying;
  };
  using Case = std::variant<ServiceContextUnavailable, DefaultDeviceSetUnavailable, DeviceSetUnavailable,
                            DeviceSetDirectoryCreationFailed, DeviceSetPathResolutionFailed,
                            ServiceContextClassUnavailable, NoFullXcodeSelected>;

  static std::string describe(const Case& value);
};

class SimulatorServiceContextError : public CaseError<SimulatorServiceContextErrorCases> {
 public:
  using CaseError::CaseError;
};

// Failures of looking up the platform's default device set path.
struct SimulatorDeviceSetErrorCases {
  struct SimDeviceSetUnavailable {};
  struct DefaultPathUnavailable {};
  using Case = std::variant<SimDeviceSetUnavailable, DefaultPathUnavailable>;

  static std::string describe(const Case& value);
};

class SimulatorDeviceSetError : public CaseError<SimulatorDeviceSetErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
