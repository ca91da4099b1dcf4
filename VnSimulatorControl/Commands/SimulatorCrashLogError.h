// The failures of a simulator's crash-log commands of their own; deletion failures are the
// platform's file errors.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorCrashLogError : public Error {
 public:
  struct FileAccessUnsupported {};
  // A report to prune whose file lies outside the report folders is never deleted.
  struct ReportOutsideFolders {
    std::string path;
  };
  using Case = std::variant<FileAccessUnsupported, ReportOutsideFolders>;

  explicit SimulatorCrashLogError(Case errorCase);

  static SimulatorCrashLogError fileAccessUnsupported();
  static SimulatorCrashLogError reportOutsideFolders(std::string path);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
