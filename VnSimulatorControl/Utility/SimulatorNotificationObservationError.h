// Why a Darwin-notification observation could not start or had to end.
#pragma once

#include "VnControlCore/Utility/Error.h"

namespace vn {

// The case is the whole state of this error: the constructor derives the message from it, so
// errors with equal cases carry the same text.
class SimulatorNotificationObservationError : public Error {
 public:
  // Scoped, so the enumerators can share their names with the factories below.
  enum class Case { unsupported, notBooted, missingToken };

  static SimulatorNotificationObservationError unsupported() {
    return SimulatorNotificationObservationError(Case::unsupported);
  }
  static SimulatorNotificationObservationError notBooted() {
    return SimulatorNotificationObservationError(Case::notBooted);
  }
  static SimulatorNotificationObservationError missingToken() {
    return SimulatorNotificationObservationError(Case::missingToken);
  }
  explicit SimulatorNotificationObservationError(Case value);

  Case value() const { return value_; }
  // Comparing the case is enough, because the message follows from it.
  bool operator==(const SimulatorNotificationObservationError& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

}  // namespace vn
