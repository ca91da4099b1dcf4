// Failures of applying and reading simulator settings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// The cases are plain data, with the wording left to describe, so a catcher can compare fields
// instead of parsing a message.
struct SimulatorPreferencesErrorCases {
  struct SettingNotPreferenceBacked {
    std::string setting;
  };
  // Holds both sides of the comparison: expected is what was requested, actual what was read back.
  struct AccessibilitySettingsReadbackMismatch {
    std::string setting;
    bool expected = false;
    bool actual = false;
  };
  // Keeps the raw number, because simulatorAppearance yields no enumerator for values other than 1
  // and 2.
  struct UnexpectedAppearance {
    std::int64_t value = 0;
  };
  struct UnexpectedContentSizeCategory {
    std::int64_t value = 0;
  };
  struct UnexpectedIncreaseContrastMode {
    std::int64_t value = 0;
  };
  using Case = std::variant<SettingNotPreferenceBacked, AccessibilitySettingsReadbackMismatch, UnexpectedAppearance,
                            UnexpectedContentSizeCategory, UnexpectedIncreaseContrastMode>;

  static std::string describe(const Case& value);
};

class SimulatorPreferencesError : public CaseError<SimulatorPreferencesErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
