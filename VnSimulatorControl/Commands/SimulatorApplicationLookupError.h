// The failures of looking applications and their processes up on a simulator.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorApplicationLookupErrorCases {
  struct SearchPatternConstructionFailed {
    std::string bundleID;
  };
  // `field` is the key's label ("Bundle Name"), `value` the value's printed form or "nil".
  struct InstallInfoFieldNotAString {
    std::string field;
    std::string value;
    std::string key;
    std::string info;
  };
  struct DataContainerNotAURL {
    std::string value;
    std::string key;
    std::string info;
  };
  // `underlying` is why the bundle could not be described.
  struct ApplicationInfoUnavailable {
    std::string path;
    std::exception_ptr underlying = nullptr;
  };
  struct ServicePatternConstructionFailed {};
  using Case = std::variant<SearchPatternConstructionFailed, InstallInfoFieldNotAString, DataContainerNotAURL,
                            ApplicationInfoUnavailable, ServicePatternConstructionFailed>;

  static std::string describe(const Case& value);
};

class SimulatorApplicationLookupError : public CaseError<SimulatorApplicationLookupErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
