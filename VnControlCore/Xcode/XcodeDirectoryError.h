// The failures of finding the selected developer directory through the xcode-select tool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// Every text names the tool as "`xcode-select -p`", also for a candidate read from the selection link.
struct XcodeDirectoryErrorCases {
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
  struct XcodeSelectTimedOut {
    std::chrono::seconds limit;
  };
  struct XcodeSelectOutputTooLong {
    std::size_t limit;
  };
  struct PathNil {};
  struct CommandLineToolsOnly {};
  struct RootPath {};
  using Case = std::variant<XcodeSelectFailed, EmptyXcodeSelectOutput, PathDoesNotExist, XcodeSelectTimedOut,
                            XcodeSelectOutputTooLong, PathNil, CommandLineToolsOnly, RootPath>;

  static std::string describe(const Case& value);
};

class XcodeDirectoryError : public CaseError<XcodeDirectoryErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
