#include "VnSimulatorControl/Simulator/SimulatorNotificationObservationError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorNotificationObservationError::Case& value) {
  using E = SimulatorNotificationObservationError;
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

}  // namespace

SimulatorNotificationObservationError::SimulatorNotificationObservationError(Case value)
    : Error(describe(value)), value_(std::move(value)) {}

SimulatorFailureKind SimulatorNotificationObservationError::failureKind() const {
  if (std::holds_alternative<Unsupported>(value_)) {
    return SimulatorFailureKind::unsupported("Darwin notification observation");
  }
  if (std::holds_alternative<NotBooted>(value_)) return SimulatorFailureKind::notReady();
  return SimulatorFailureKind::failed();
}

}  // namespace vn
