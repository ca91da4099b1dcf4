/*
 * Logs each chunk without its outer newlines; a chunk that cuts a character in two is dropped
 * whole.
 */
#include "VnControlCore/Utility/LoggingDataConsumer.h"

#include "VnControlCore/Utility/UnicodeText.h"

namespace vn {

void LoggingDataConsumer::consumeData(ByteView data) {
  std::optional<std::string> text = decodeUTF8(data);
  if (!text) return;
  std::string message = trimmingNewlines(*text);
  if (!message.empty()) logger->log(message);
}

}  // namespace vn
