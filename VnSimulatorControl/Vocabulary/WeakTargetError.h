// The error of a command object that holds its target weakly and finds it gone.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct WeakTargetErrorCases {
  // "<name> deallocated"
  struct Deallocated {
    std::string name;
    bool operator==(const Deallocated&) const = default;
  };
  using Case = std::variant<Deallocated>;

  static std::string describe(const Case& value);
};

class WeakTargetError : public CaseError<WeakTargetErrorCases> {
 public:
  using CaseError::CaseError;

  // A weakly held simulator that is gone: "Simulator deallocated".
  static WeakTargetError simulator();
};

}  // namespace vn
