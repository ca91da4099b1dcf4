#include "VnSimulatorServices/Configuration/SimulatorSettingError.h"

namespace vn {
namespace {

std::string caseText(const SimulatorSettingError::Case& value) {
  const auto& c = std::get<SimulatorSettingError::InvalidValue>(value);
  return "Invalid " + c.name + " value '" + c.value + "'. Expected one of: " + c.expected;
}

}  // namespace

SimulatorSettingError::SimulatorSettingError(Case value) : Error(caseText(value)), value_(std::move(value)) {}

SimulatorSettingError SimulatorSettingError::invalidValue(std::string name, std::string value, std::string expected) {
  return SimulatorSettingError(InvalidValue{std::move(name), std::move(value), std::move(expected)});
}

}  // namespace vn
