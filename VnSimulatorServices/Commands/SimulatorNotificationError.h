// Failures of the notification commands.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorNotificationError : public Error {
 public:
  // `reason` is the decoder's failure as text.
  struct UndecodableDeliveredNotification {
    std::string line;
    std::string reason;
  };
  struct JSONNotUTF8 {};
  struct JSONNotADictionary {};
  struct SelectorUnavailable {};
  using Case = std::variant<UndecodableDeliveredNotification, JSONNotUTF8, JSONNotADictionary, SelectorUnavailable>;

  explicit SimulatorNotificationError(Case value);

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
