// A setting value outside its vocabulary.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// Pairs the error's cases with their text. describe reads InvalidValue with std::get, so a second
// case would need a branch there.
struct SimulatorSettingErrorCases {
  struct InvalidValue {
    std::string name;
    std::string value;
    // Goes into the message as it stands.
    std::string expected;
  };
  using Case = std::variant<InvalidValue>;

  static std::string describe(const Case& value);
};

class SimulatorSettingError : public CaseError<SimulatorSettingErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
