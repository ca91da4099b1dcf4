// How the host's code-signing tool failed to sign a bundle or to show a signature's hash.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct CodesignErrorCases {
  struct SigningFailed {
    std::int32_t exitCode = 0;
    std::string stdOut;
    std::string stdErr;
  };
  struct CDHashCheckFailed {
    std::int32_t exitCode = 0;
    std::string stdOut;
    std::string stdErr;
  };
  struct CDHashNotFound {
    std::string output;
  };
  using Case = std::variant<SigningFailed, CDHashCheckFailed, CDHashNotFound>;

  static std::string describe(const Case& value);
};

class CodesignError : public CaseError<CodesignErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
