/*
 * Turns a rejected setting into one sentence naming the setting, the refused value and the
 * accepted ones.
 */
#include "VnSimulatorServices/Configuration/SimulatorSettingError.h"

namespace vn {

std::string SimulatorSettingErrorCases::describe(const Case& value) {
  const auto& c = std::get<SimulatorSettingError::InvalidValue>(value);
  return "Invalid " + c.name + " value '" + c.value + "'. Expected one of: " + c.expected;
}

}  // namespace vn
