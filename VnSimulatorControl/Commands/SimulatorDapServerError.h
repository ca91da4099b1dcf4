// The failures of running a debug-adapter server for a simulator.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorDapServerErrorCases {
  struct LogDirectoryCreationFailed {
    std::string path;
    std::error_code underlying;
  };
  struct LogFileCreationFailed {
    std::string path;
  };
  struct NoDataDirectory {};
  // A server path with a ".." component (or a NUL byte) could name a program outside the data
  // directory.
  struct PathOutsideDataDirectory {
    std::string path;
  };
  using Case =
      std::variant<LogDirectoryCreationFailed, LogFileCreationFailed, NoDataDirectory, PathOutsideDataDirectory>;

  static std::string describe(const Case& value);
};

class SimulatorDapServerError : public CaseError<SimulatorDapServerErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
