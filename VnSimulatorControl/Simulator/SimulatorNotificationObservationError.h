// Why a Darwin-notification observation could not start or had to end.
#pragma once

#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

namespace vn {

struct SimulatorNotificationObservationErrorCases {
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

  static std::string describe(const Case& value);
};

class SimulatorNotificationObservationError : public CaseError<SimulatorNotificationObservationErrorCases>,
                                              public SimulatorFailureClassifying {
 public:
  using CaseError::CaseError;
  // unsupported names "Darwin notification observation"; notBooted is not ready; missingToken failed.
  SimulatorFailureKind failureKind() const override;
};

}  // namespace vn
