// Why an executable could not be thinned to an architecture the host runs.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class ArchitectureAdapterError : public Error {
 public:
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

  explicit ArchitectureAdapterError(Case errorCase);
  static ArchitectureAdapterError noCompatibleArchitecture(std::vector<std::string> requested,
                                                           std::vector<std::string> host) {
    return ArchitectureAdapterError(NoCompatibleArchitecture{std::move(requested), std::move(host)});
  }
  static ArchitectureAdapterError verificationFailed(std::string architecture, std::string binary) {
    return ArchitectureAdapterError(VerificationFailed{std::move(architecture), std::move(binary)});
  }
  static ArchitectureAdapterError extractionFailed(std::string architecture, std::string binary) {
    return ArchitectureAdapterError(ExtractionFailed{std::move(architecture), std::move(binary)});
  }
  static ArchitectureAdapterError otoolFailed(std::string binary) {
    return ArchitectureAdapterError(OtoolFailed{std::move(binary)});
  }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
