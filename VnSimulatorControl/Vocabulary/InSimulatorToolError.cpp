/*
 * Composes the message of a tool's death by signal from its launch path, signal number and trimmed
 * standard error.
 */
#include "VnSimulatorControl/Vocabulary/InSimulatorToolError.h"

#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

namespace {

std::string describe(const InSimulatorToolError::Case& value) {
  // std::get cannot throw here while Signalled is the only alternative; adding another one means
  // choosing by case.
  const auto& signalled = std::get<InSimulatorToolError::Signalled>(value);
  return signalled.launchPath + " was killed by signal " + std::to_string(signalled.signal) + ": " +
         trimmingWhitespaceAndNewlines(signalled.stderr);
}

}  // namespace

// The base is initialized first, so describe() reads errorCase before it is moved into case_.
InSimulatorToolError::InSimulatorToolError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

InSimulatorToolError InSimulatorToolError::signalled(std::string launchPath, std::int32_t signal, std::string stderr) {
  return InSimulatorToolError(Signalled{std::move(launchPath), signal, std::move(stderr)});
}

}  // namespace vn
