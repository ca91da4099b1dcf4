/*
 * Gives line-writing loggers one shared test for blank messages: an absent result means there is
 * nothing to write.
 */
#include "VnControlCore/Logging/ControlCoreLogger.h"

#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

ControlCoreLogger::~ControlCoreLogger() = default;

std::optional<std::string> loggableStringLine(const std::string& message) {
  std::string trimmed = trimmingWhitespaceAndNewlines(message);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace vn
