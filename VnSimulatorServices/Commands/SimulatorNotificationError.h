// Failures of the notification commands.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorNotificationErrorCases {
  // The decoder's failure follows the sentence after ": ".
  struct UndecodableDeliveredNotification {
    std::string line;
    std::exception_ptr underlying;
  };
  struct JSONNotUTF8 {};
  struct JSONNotADictionary {};
  struct SelectorUnavailable {};
  using Case = std::variant<UndecodableDeliveredNotification, JSONNotUTF8, JSONNotADictionary, SelectorUnavailable>;

  static std::string describe(const Case& value);
};

class SimulatorNotificationError : public CaseError<SimulatorNotificationErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
