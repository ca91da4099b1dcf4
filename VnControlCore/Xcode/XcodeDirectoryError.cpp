#include "VnControlCore/Xcode/XcodeDirectoryError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const XcodeDirectoryError::Case& errorCase) {
  using E = XcodeDirectoryError;
  return std::visit(
      Overloaded{
          [](const E::XcodeSelectFailed& c) {
            return "`xcode-select -p` failed with status " + std::to_string(c.status) + ": " + c.stdErr;
          },
          [](const E::EmptyXcodeSelectOutput& c) {
            return "Empty output for xcode directory returned from `xcode-select -p`: " + c.stdErr;
          },
          [](const E::PathDoesNotExist& c) {
            return "`xcode-select -p` returned '" + c.directory + "' which doesn't exist.";
          },
          [](const E::XcodeSelectTimedOut&) {
            return std::string("`xcode-select -p` did not return the developer directory within 10 seconds.");
          },
          [](const E::PathNil&) { return std::string("Xcode path is nil"); },
          [](const E::CommandLineToolsOnly&) {
            return std::string(
                "`xcode-select -p` returned '/Library/Developer/CommandLineTools', but zeb requires a full Xcode "
                "install.");
          },
          [](const E::RootPath&) { return std::string("`xcode-select -p` returned '/' which isn't valid."); },
      },
      errorCase);
}

}  // namespace

XcodeDirectoryError::XcodeDirectoryError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

XcodeDirectoryError XcodeDirectoryError::xcodeSelectFailed(std::int32_t status, std::string stdErr) {
  return XcodeDirectoryError(XcodeSelectFailed{status, std::move(stdErr)});
}

XcodeDirectoryError XcodeDirectoryError::emptyXcodeSelectOutput(std::string stdErr) {
  return XcodeDirectoryError(EmptyXcodeSelectOutput{std::move(stdErr)});
}

XcodeDirectoryError XcodeDirectoryError::pathDoesNotExist(std::string directory) {
  return XcodeDirectoryError(PathDoesNotExist{std::move(directory)});
}

XcodeDirectoryError XcodeDirectoryError::xcodeSelectTimedOut() { return XcodeDirectoryError(XcodeSelectTimedOut{}); }

XcodeDirectoryError XcodeDirectoryError::pathNil() { return XcodeDirectoryError(PathNil{}); }

XcodeDirectoryError XcodeDirectoryError::commandLineToolsOnly() { return XcodeDirectoryError(CommandLineToolsOnly{}); }

XcodeDirectoryError XcodeDirectoryError::rootPath() { return XcodeDirectoryError(RootPath{}); }

}  // namespace vn
