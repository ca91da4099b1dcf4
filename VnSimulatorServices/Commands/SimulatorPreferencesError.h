// Failures of applying and reading simulator settings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorPreferencesError : public Error {
 public:
  struct SettingNotPreferenceBacked {
    std::string setting;
  };
  struct AccessibilitySettingsReadbackMismatch {
    std::string setting;
    bool expected = false;
    bool actual = false;
  };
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

  explicit SimulatorPreferencesError(Case value);

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
