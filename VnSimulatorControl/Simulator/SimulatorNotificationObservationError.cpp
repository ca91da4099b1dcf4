/*
 * Turns the stored reason for a failed Darwin notification observation into a message for people
 * and a kind for code that sorts failures. The two read the same case independently, so a new case
 * has to be handled in both.
 */
#include "VnSimulatorControl/Simulator/SimulatorNotificationObservationError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorNotificationObservationErrorCases::describe(const Case& value) {
  using E = SimulatorNotificationObservationError;
  // The visit has no catch-all, so a case added to the variant stops this from compiling until it
  // has a message.
  return std::visit(Overloaded{
                        [](const E::Unsupported&) {
                          return std::string("CoreSimulator does not support Darwin notification observation");
                        },
                        [](const E::NotBooted&) {
                          return std::string("The simulator must be booted to observe Darwin notifications");
                        },
                        [](const E::MissingToken&) {
                          return std::string("CoreSimulator returned no notification registration token");
                        },
                    },
                    value);
}

SimulatorFailureKind SimulatorNotificationObservationError::failureKind() const {
  if (is<Unsupported>()) {
    return SimulatorFailureKind::unsupported("Darwin notification observation");
  }
  if (is<NotBooted>()) return SimulatorFailureKind::notReady();
  // MissingToken ends here, and so would a new case, without a compile error.
  return SimulatorFailureKind::failed();
}

}  // namespace vn
