// A setting value outside its vocabulary.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorSettingError : public Error {
 public:
  struct InvalidValue {
    std::string name;
    std::string value;
    std::string expected;
  };
  using Case = std::variant<InvalidValue>;

  explicit SimulatorSettingError(Case value);

  // "Invalid <name> value '<value>'. Expected one of: <expected>"
  static SimulatorSettingError invalidValue(std::string name, std::string value, std::string expected);

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
