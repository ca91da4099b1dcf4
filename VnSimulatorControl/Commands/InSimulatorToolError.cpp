/*
 * Renders a program's death by signal as text, ending with its trimmed error output.
 */
#include "VnSimulatorControl/Commands/InSimulatorToolError.h"

#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

std::string InSimulatorToolErrorCases::describe(const Case& value) {
  // std::get suffices while Signalled is the only case.
  const auto& signalled = std::get<InSimulatorToolError::Signalled>(value);
  return signalled.launchPath + " was killed by signal " + std::to_string(signalled.signal) + ": " +
         trimmingWhitespaceAndNewlines(signalled.stderr);
}

}  // namespace vn
