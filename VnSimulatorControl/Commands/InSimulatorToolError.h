// The error of a program run inside a simulator that ended by a signal.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct InSimulatorToolErrorCases {
  struct Signalled {
    std::string launchPath;
    std::int32_t signal = 0;
    std::string stderr;
    bool operator==(const Signalled&) const = default;
  };
  using Case = std::variant<Signalled>;

  static std::string describe(const Case& value);
};

class InSimulatorToolError : public CaseError<InSimulatorToolErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
