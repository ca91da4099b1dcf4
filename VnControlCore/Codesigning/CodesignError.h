// How the host's code-signing tool failed to sign a bundle or to show a signature's hash.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class CodesignError : public Error {
 public:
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

  explicit CodesignError(Case errorCase);
  static CodesignError signingFailed(std::int32_t exitCode, std::string stdOut, std::string stdErr) {
    return CodesignError(SigningFailed{exitCode, std::move(stdOut), std::move(stdErr)});
  }
  static CodesignError cdHashCheckFailed(std::int32_t exitCode, std::string stdOut, std::string stdErr) {
    return CodesignError(CDHashCheckFailed{exitCode, std::move(stdOut), std::move(stdErr)});
  }
  static CodesignError cdHashNotFound(std::string output) { return CodesignError(CDHashNotFound{std::move(output)}); }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
