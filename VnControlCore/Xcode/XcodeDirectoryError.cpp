/*
 * Turns a failure of the developer directory lookup into the text shown for it, by visiting the
 * variant with one lambda for each alternative.
 */
#include "VnControlCore/Xcode/XcodeDirectoryError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string XcodeDirectoryErrorCases::describe(const Case& errorCase) {
  using E = XcodeDirectoryError;
  // The lambdas must share one return type for std::visit, so fixed texts are wrapped in
  // std::string. An alternative added to Case without a lambda here does not compile.
  return std::visit(
      Overloaded{
          [](const E::XcodeSelectFailed& c) {
            // The tool's error output is appended as it came; when it is empty the text ends after
            // the colon.
            return "`xcode-select -p` failed with status " + std::to_string(c.status) + ": " + c.stdErr;
          },
          [](const E::EmptyXcodeSelectOutput& c) {
            return "Empty output for xcode directory returned from `xcode-select -p`: " + c.stdErr;
          },
          [](const E::PathDoesNotExist& c) {
            return "`xcode-select -p` returned '" + c.directory + "' which doesn't exist.";
          },
          [](const E::XcodeSelectTimedOut& c) {
            // The limit is printed in whole seconds: the default of 10 gives "within 10 seconds."
            return "`xcode-select -p` did not return the developer directory within " +
                   std::to_string(c.limit.count()) + " seconds.";
          },
          [](const E::XcodeSelectOutputTooLong& c) {
            return "`xcode-select -p` printed more than a path: over " + std::to_string(c.limit) + " bytes.";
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

}  // namespace vn
