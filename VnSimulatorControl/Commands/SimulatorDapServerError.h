// The failures of running a debug-adapter server for a simulator.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorDapServerError : public Error {
 public:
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

  explicit SimulatorDapServerError(Case errorCase);

  static SimulatorDapServerError logDirectoryCreationFailed(std::string path, std::error_code underlying);
  static SimulatorDapServerError logFileCreationFailed(std::string path);
  static SimulatorDapServerError noDataDirectory();
  static SimulatorDapServerError pathOutsideDataDirectory(std::string path);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
