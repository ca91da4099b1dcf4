/*
 * Turns each byte chunk into at most one log message, keeping nothing between calls.
 */
#include "VnControlCore/Logging/LoggingDataConsumer.h"

#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

void LoggingDataConsumer::consumeData(ByteView data) {
  std::optional<std::string> text = decodeUTF8(data);
  if (!text) return;
  std::string message = trimmingNewlines(*text);
  if (!message.empty()) logger->log(message);
}

}  // namespace vn
