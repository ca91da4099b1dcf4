// Failures of opening the simulator service and its device sets.
#pragma once

#include <optional>
#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

// The constructor is private, so a new error can only come from one of the factories, and its case
// and its text cannot disagree.
class SimulatorServiceContextError : public Error {
 public:
  // Each value has a factory of the same name. A new value needs its own factory too, or nothing
  // can produce it.
  enum class Case {
    serviceContextUnavailable,
    defaultDeviceSetUnavailable,
    deviceSetUnavailable,
    deviceSetDirectoryCreationFailed,
    deviceSetPathResolutionFailed,
    serviceContextClassUnavailable,
    noFullXcodeSelected,
  };

  // An empty optional means that no cause is known; the factories that take a plain string need a
  // cause from the caller.
  static SimulatorServiceContextError serviceContextUnavailable(std::string developerDirectory,
                                                                std::optional<std::string> reason);
  static SimulatorServiceContextError defaultDeviceSetUnavailable(std::optional<std::string> reason);
  static SimulatorServiceContextError deviceSetUnavailable(std::string configuration,
                                                           std::optional<std::string> reason);
  static SimulatorServiceContextError deviceSetDirectoryCreationFailed(std::string path, std::string reason);
  static SimulatorServiceContextError deviceSetPathResolutionFailed(std::string path, std::string reason);
  static SimulatorServiceContextError serviceContextClassUnavailable();
  static SimulatorServiceContextError noFullXcodeSelected();
  ~SimulatorServiceContextError() override;

  // Fixed at construction, as no member changes it afterwards.
  Case errorCase() const { return case_; }

 private:
  SimulatorServiceContextError(Case errorCase, std::string description);
  Case case_;
};

// Failures of looking up the platform's default device set path.
class SimulatorDeviceSetError : public Error {
 public:
  // Tells a missing SimDeviceSet class from one that is present but gave no default path.
  enum class Case { simDeviceSetUnavailable, defaultPathUnavailable };

  static SimulatorDeviceSetError simDeviceSetUnavailable();
  static SimulatorDeviceSetError defaultPathUnavailable();
  ~SimulatorDeviceSetError() override;

  Case errorCase() const { return case_; }

 private:
  SimulatorDeviceSetError(Case errorCase, std::string description);
  Case case_;
};

}  // namespace vn
