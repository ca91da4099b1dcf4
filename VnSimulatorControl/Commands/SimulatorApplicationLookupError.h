// The failures of looking applications and their processes up on a simulator.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorApplicationLookupError : public Error {
 public:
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
  struct ApplicationInfoUnavailable {
    std::string path;
  };
  struct ServicePatternConstructionFailed {};
  using Case = std::variant<SearchPatternConstructionFailed, InstallInfoFieldNotAString, DataContainerNotAURL,
                            ApplicationInfoUnavailable, ServicePatternConstructionFailed>;

  explicit SimulatorApplicationLookupError(Case errorCase);

  static SimulatorApplicationLookupError searchPatternConstructionFailed(std::string bundleID);
  static SimulatorApplicationLookupError installInfoFieldNotAString(std::string field, std::string value,
                                                                    std::string key, std::string info);
  static SimulatorApplicationLookupError dataContainerNotAURL(std::string value, std::string key, std::string info);
  static SimulatorApplicationLookupError applicationInfoUnavailable(std::string path);
  static SimulatorApplicationLookupError servicePatternConstructionFailed();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
