// Why a Darwin-notification observation could not start or had to end.
#pragma once

#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

namespace vn {

class SimulatorNotificationObservationError : public Error, public SimulatorFailureClassifying {
 public:
  struct Unsupported {
    bool operator==(const Unsupported&) const = default;
  };
  struct NotBooted {
    bool operator==(const NotBooted&) const = default;
  };
  struct MissingToken {
    bool operator==(const MissingToken&) const = default;
  };
  using Case = std::variant<Unsupported, NotBooted, MissingToken>;

  explicit SimulatorNotificationObservationError(Case value);

  static SimulatorNotificationObservationError unsupported() {
    return SimulatorNotificationObservationError(Unsupported{});
  }
  static SimulatorNotificationObservationError notBooted() {
    return SimulatorNotificationObservationError(NotBooted{});
  }
  static SimulatorNotificationObservationError missingToken() {
    return SimulatorNotificationObservationError(MissingToken{});
  }

  const Case& value() const { return value_; }
  bool operator==(const SimulatorNotificationObservationError& other) const { return value_ == other.value_; }
  // unsupported names "Darwin notification observation"; notBooted is not ready; missingToken failed.
  SimulatorFailureKind failureKind() const override;

 private:
  Case value_;
};

}  // namespace vn
