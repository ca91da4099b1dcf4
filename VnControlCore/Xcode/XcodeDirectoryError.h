// The failures of finding the selected developer directory through the xcode-select tool.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// Every text names the tool as "`xcode-select -p`", also for a candidate read from the selection link.
class XcodeDirectoryError : public Error {
 public:
  struct XcodeSelectFailed {
    std::int32_t status;
    std::string stdErr;
  };
  struct EmptyXcodeSelectOutput {
    std::string stdErr;
  };
  struct PathDoesNotExist {
    std::string directory;
  };
  struct XcodeSelectTimedOut {};
  struct PathNil {};
  struct CommandLineToolsOnly {};
  struct RootPath {};
  using Case = std::variant<XcodeSelectFailed, EmptyXcodeSelectOutput, PathDoesNotExist, XcodeSelectTimedOut, PathNil,
                            CommandLineToolsOnly, RootPath>;

  explicit XcodeDirectoryError(Case errorCase);

  static XcodeDirectoryError xcodeSelectFailed(std::int32_t status, std::string stdErr);
  static XcodeDirectoryError emptyXcodeSelectOutput(std::string stdErr);
  static XcodeDirectoryError pathDoesNotExist(std::string directory);
  static XcodeDirectoryError xcodeSelectTimedOut();
  static XcodeDirectoryError pathNil();
  static XcodeDirectoryError commandLineToolsOnly();
  static XcodeDirectoryError rootPath();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
