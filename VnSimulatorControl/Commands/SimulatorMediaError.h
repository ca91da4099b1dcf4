// The failures of adding photos, videos and contacts to a simulator.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorMediaErrorCases {
  // Paths are host file paths, written as file URLs. The platform's error of the two add cases is
  // the underlying error, not told in the text.
  struct UnknownMediaPaths {
    std::vector<std::string> paths;
  };
  struct AddMediaFailed {
    std::vector<std::string> paths;
    std::exception_ptr underlying;
  };
  struct AddContactsFailed {
    std::vector<std::string> paths;
    std::exception_ptr underlying;
  };
  struct NoMediaProvided {};
  using Case = std::variant<UnknownMediaPaths, AddMediaFailed, AddContactsFailed, NoMediaProvided>;

  static std::string describe(const Case& value);
};

class SimulatorMediaError : public CaseError<SimulatorMediaErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
