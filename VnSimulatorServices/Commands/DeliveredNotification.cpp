/*
 * Cuts the guest's text at newlines and decodes each non-empty line as its own JSON object; one
 * bad line throws, so notifications decoded before it are dropped with the local vector.
 */
#include "VnSimulatorServices/Commands/DeliveredNotification.h"

#include "VnSimulatorServices/Commands/SimulatorNotificationError.h"

namespace vn {

std::vector<DeliveredNotification> DeliveredNotification::records(std::string_view bridgeOutput) {
  std::vector<DeliveredNotification> notifications;
  std::size_t start = 0;
  // With "a\n" the second pass starts at 2, equal to the size, finds an empty rest and skips it;
  // start then becomes 3 and the loop ends.
  while (start <= bridgeOutput.size()) {
    std::size_t end = bridgeOutput.find('\n', start);
    if (end == std::string_view::npos) end = bridgeOutput.size();
    const std::string_view line = bridgeOutput.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    try {
      notifications.push_back(jsonDecoded<DeliveredNotification>(jsonBytes(line)));
    } catch (const Error&) {
      throw SimulatorNotificationError(
          SimulatorNotificationError::UndecodableDeliveredNotification{std::string(line), std::current_exception()});
    }
  }
  return notifications;
}

}  // namespace vn
