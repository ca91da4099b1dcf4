/*
 * Turns each failure case of the simulator preferences into one sentence of text. The visitor has
 * one lambda per alternative of the variant, so a case added without its own text does not
 * compile.
 */
#include "VnSimulatorServices/Commands/SimulatorPreferencesError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

// Spells a flag as a word for the readback message, where std::to_string would give 1 or 0.
std::string text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string SimulatorPreferencesErrorCases::describe(const Case& value) {
  using E = SimulatorPreferencesError;
  return std::visit(Overloaded{
                        [](const E::SettingNotPreferenceBacked& c) {
                          return "Setting '" + c.setting + "' is not backed by a preference";
                        },
                        [](const E::AccessibilitySettingsReadbackMismatch& c) {
                          // The reported value comes first, then the requested one: expected true
                          // and actual false for a setting X reads "The simulator reported X=false
                          // after true was requested".
                          return "The simulator reported " + c.setting + "=" + text(c.actual) + " after " +
                                 text(c.expected) + " was requested";
                        },
                        [](const E::UnexpectedAppearance& c) {
                          return "The simulator returned an unknown appearance value: " + std::to_string(c.value);
                        },
                        [](const E::UnexpectedContentSizeCategory& c) {
                          return "The simulator returned an unknown content size category: " + std::to_string(c.value);
                        },
                        [](const E::UnexpectedIncreaseContrastMode& c) {
                          return "The simulator returned an unknown Increase Contrast mode: " + std::to_string(c.value);
                        },
                    },
                    value);
}

}  // namespace vn
