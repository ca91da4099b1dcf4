#include "VnControlCore/Xcode/WeakFrameworkError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const WeakFrameworkError::Case& errorCase) {
  using E = WeakFrameworkError;
  return std::visit(Overloaded{
                        [](const E::MissingRequiredClass& c) {
                          return "Missing " + c.className + " class from " + c.frameworkName + " framework";
                        },
                        [](const E::RootUserForbidden& c) {
                          return c.relativePath + " cannot be loaded from the root user. Don't run this as root.";
                        },
                        [](const E::FileMissing& c) {
                          return "Attempting to load a file at path '" + c.path + "', but it does not exist";
                        },
                        [](const E::BundleLoadFailed& c) { return "Failed to load the bundle for path " + c.path; },
                        [](const E::BundleUnavailable& c) {
                          return "Could not obtain Framework bundle for class named " + c.className;
                        },
                        [](const E::LoadedFromWrongDirectory& c) {
                          return "Expected Framework " + c.frameworkName +
                                 " to be loaded for Developer Directory at path " + c.baseDirectory +
                                 ", but was loaded from " + c.bundlePath;
                        },
                    },
                    errorCase);
}

}  // namespace

WeakFrameworkError::WeakFrameworkError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

WeakFrameworkError WeakFrameworkError::missingRequiredClass(std::string className, std::string frameworkName) {
  return WeakFrameworkError(MissingRequiredClass{std::move(className), std::move(frameworkName)});
}

WeakFrameworkError WeakFrameworkError::rootUserForbidden(std::string relativePath) {
  return WeakFrameworkError(RootUserForbidden{std::move(relativePath)});
}

WeakFrameworkError WeakFrameworkError::fileMissing(std::string path) {
  return WeakFrameworkError(FileMissing{std::move(path)});
}

WeakFrameworkError WeakFrameworkError::bundleLoadFailed(std::string path) {
  return WeakFrameworkError(BundleLoadFailed{std::move(path)});
}

WeakFrameworkError WeakFrameworkError::bundleUnavailable(std::string className) {
  return WeakFrameworkError(BundleUnavailable{std::move(className)});
}

WeakFrameworkError WeakFrameworkError::loadedFromWrongDirectory(std::string frameworkName, std::string bundlePath,
                                                                std::string baseDirectory) {
  return WeakFrameworkError(
      LoadedFromWrongDirectory{std::move(frameworkName), std::move(bundlePath), std::move(baseDirectory)});
}

}  // namespace vn
