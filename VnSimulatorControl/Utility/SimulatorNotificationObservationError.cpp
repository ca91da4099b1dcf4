/*
 * Gives each error case its message, which the constructor hands to the Error base.
 */
#include "VnSimulatorControl/Utility/SimulatorNotificationObservationError.h"

namespace vn {

namespace {

std::string describe(SimulatorNotificationObservationError::Case value) {
  using Case = SimulatorNotificationObservationError::Case;
  // There is no default label, so compilers can warn when a new case lacks a message. The empty
  // string is for values outside the enum.
  switch (value) {
    case Case::unsupported:
      return "CoreSimulator does not support Darwin notification observation";
    case Case::notBooted:
      return "The simulator must be booted to observe Darwin notifications";
    case Case::missingToken:
      return "CoreSimulator returned no notification registration token";
  }
  return "";
}

}  // namespace

SimulatorNotificationObservationError::SimulatorNotificationObservationError(Case value)
    : Error(describe(value)), value_(value) {}

}  // namespace vn
