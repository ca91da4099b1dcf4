// The failures of adding photos, videos and contacts to a simulator.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorMediaError : public Error {
 public:
  // Paths are host file paths, written as file URLs. The platform's error of the two add cases is
  // kept in the case, not in the text.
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

  explicit SimulatorMediaError(Case errorCase);

  static SimulatorMediaError unknownMediaPaths(std::vector<std::string> paths);
  static SimulatorMediaError addMediaFailed(std::vector<std::string> paths, std::exception_ptr underlying);
  static SimulatorMediaError addContactsFailed(std::vector<std::string> paths, std::exception_ptr underlying);
  static SimulatorMediaError noMediaProvided();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
