/*
 * Turns each notification failure into its message text. std::visit needs a handler for every
 * alternative of the case variant, so a new case without one fails to compile.
 */
#include "VnSimulatorServices/Commands/SimulatorNotificationError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorNotificationErrorCases::describe(const Case& value) {
  using E = SimulatorNotificationError;
  return std::visit(
      Overloaded{
          [](const E::UndecodableDeliveredNotification& c) {
            // Quotes the rejected line in the message, so a bad record can be found among the
            // others in the guest's output.
            return withUnderlyingError("Failed to decode delivered notification '" + c.line + "'", c.underlying);
          },
          [](const E::JSONNotUTF8&) { return std::string("Failed to encode notification json as UTF-8"); },
          [](const E::JSONNotADictionary&) {
            return std::string("Failed to deserialize notification json: not a dictionary");
          },
          [](const E::SelectorUnavailable&) {
            return std::string("SimDevice doesn't have sendPushNotificationForBundleID selector");
          },
      },
      value);
}

}  // namespace vn
