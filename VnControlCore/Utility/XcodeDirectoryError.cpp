/*
 * Builds the errors for finding the developer directory through `xcode-select -p`. Cases with
 * details copy them into the text before moving them into the case; the others use an empty case
 * and a fixed text.
 */
#include "VnControlCore/Utility/XcodeDirectoryError.h"

namespace vn {

XcodeDirectoryError::XcodeDirectoryError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(std::move(errorCase)) {}

XcodeDirectoryError XcodeDirectoryError::xcodeSelectFailed(std::int32_t status, std::string stdErr) {
  // The tool's error text follows the status unchanged: status 2 with "no such option" ends in
  // "failed with status 2: no such option".
  std::string description = "`xcode-select -p` failed with status " + std::to_string(status) + ": " + stdErr;
  return XcodeDirectoryError(XcodeSelectFailed{status, std::move(stdErr)}, std::move(description));
}

XcodeDirectoryError XcodeDirectoryError::emptyXcodeSelectOutput(std::string stdErr) {
  std::string description = "Empty output for xcode directory returned from `xcode-select -p`: " + stdErr;
  return XcodeDirectoryError(EmptyXcodeSelectOutput{std::move(stdErr)}, std::move(description));
}

XcodeDirectoryError XcodeDirectoryError::pathDoesNotExist(std::string directory) {
  std::string description = "`xcode-select -p` returned '" + directory + "' which doesn't exist.";
  return XcodeDirectoryError(PathDoesNotExist{std::move(directory)}, std::move(description));
}

XcodeDirectoryError XcodeDirectoryError::xcodeSelectTimedOut() {
  // The ten seconds are written into the text and the case holds no duration, so this wording does
  // not follow a change of the time limit elsewhere.
  return XcodeDirectoryError(XcodeSelectTimedOut{},
                             "`xcode-select -p` did not return the developer directory within 10 seconds.");
}

XcodeDirectoryError XcodeDirectoryError::pathNil() { return XcodeDirectoryError(PathNil{}, "Xcode path is nil"); }

XcodeDirectoryError XcodeDirectoryError::commandLineToolsOnly() {
  return XcodeDirectoryError(
      CommandLineToolsOnly{},
      "`xcode-select -p` returned '/Library/Developer/CommandLineTools', but zeb requires a full Xcode install.");
}

XcodeDirectoryError XcodeDirectoryError::rootPath() {
  return XcodeDirectoryError(RootPath{}, "`xcode-select -p` returned '/' which isn't valid.");
}

}  // namespace vn
