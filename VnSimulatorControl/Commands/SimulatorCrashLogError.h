// The failures of a simulator's crash-log commands of their own; deletion failures are the
// platform's file errors.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorCrashLogErrorCases {
  struct FileAccessUnsupported {};
  // A report to prune whose file lies outside the report folders is never deleted.
  struct ReportOutsideFolders {
    std::string path;
  };
  using Case = std::variant<FileAccessUnsupported, ReportOutsideFolders>;

  static std::string describe(const Case& value);
};

class SimulatorCrashLogError : public CaseError<SimulatorCrashLogErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
