// Why an executable could not be thinned to an architecture the host runs.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// The cases and their wording, handed to CaseError as its parameter. Each case carries just the
// values its message prints.
struct ArchitectureAdapterErrorCases {
  struct NoCompatibleArchitecture {
    std::vector<std::string> requested;
    std::vector<std::string> host;
  };
  struct VerificationFailed {
    std::string architecture;
    std::string binary;
  };
  struct ExtractionFailed {
    std::string architecture;
    std::string binary;
  };
  struct OtoolFailed {
    std::string binary;
  };
  using Case = std::variant<NoCompatibleArchitecture, VerificationFailed, ExtractionFailed, OtoolFailed>;

  static std::string describe(const Case& value);
};

// The inherited constructors let a case be thrown directly, as in
// ArchitectureAdapterError(ArchitectureAdapterError::OtoolFailed{binary}).
class ArchitectureAdapterError : public CaseError<ArchitectureAdapterErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
