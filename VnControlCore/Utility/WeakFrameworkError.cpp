/*
 * Builds the errors for a framework that cannot be loaded, each pairing a structured case with a
 * readable text. Every factory follows the same order: it copies its arguments into the text, then
 * moves them into the case. The private data and the text therefore carry the same values.
 */
#include "VnControlCore/Utility/WeakFrameworkError.h"

namespace vn {

WeakFrameworkError::WeakFrameworkError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(std::move(errorCase)) {}

WeakFrameworkError WeakFrameworkError::missingRequiredClass(std::string className, std::string frameworkName) {
  // Must come before the return statement, whose moves leave both names unspecified; a text built
  // afterwards could lack them.
  std::string description = "Missing " + className + " class from " + frameworkName + " framework";
  return WeakFrameworkError(MissingRequiredClass{std::move(className), std::move(frameworkName)},
                            std::move(description));
}

WeakFrameworkError WeakFrameworkError::rootUserForbidden(std::string relativePath) {
  std::string description = relativePath + " cannot be loaded from the root user. Don't run this as root.";
  return WeakFrameworkError(RootUserForbidden{std::move(relativePath)}, std::move(description));
}

WeakFrameworkError WeakFrameworkError::fileMissing(std::string path) {
  std::string description = "Attempting to load a file at path '" + path + "', but it does not exist";
  return WeakFrameworkError(FileMissing{std::move(path)}, std::move(description));
}

WeakFrameworkError WeakFrameworkError::bundleLoadFailed(std::string path) {
  std::string description = "Failed to load the bundle for path " + path;
  return WeakFrameworkError(BundleLoadFailed{std::move(path)}, std::move(description));
}

WeakFrameworkError WeakFrameworkError::bundleUnavailable(std::string className) {
  std::string description = "Could not obtain Framework bundle for class named " + className;
  return WeakFrameworkError(BundleUnavailable{std::move(className)}, std::move(description));
}

WeakFrameworkError WeakFrameworkError::loadedFromWrongDirectory(std::string frameworkName, std::string bundlePath,
                                                               std::string baseDirectory) {
  // The text names the expected directory before the actual bundle path, the reverse of the
  // parameter order. All three parameters are strings, so the compiler does not notice swapped
  // arguments, and the message would then blame the wrong directory.
  std::string description = "Expected Framework " + frameworkName + " to be loaded for Developer Directory at path " +
                            baseDirectory + ", but was loaded from " + bundlePath;
  return WeakFrameworkError(
      LoadedFromWrongDirectory{std::move(frameworkName), std::move(bundlePath), std::move(baseDirectory)},
      std::move(description));
}

}  // namespace vn
