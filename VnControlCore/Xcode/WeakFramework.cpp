/*
 * Describes private frameworks by path and required classes, and loads them into the process on
 * request. The factories fix the path, the classes and the root rule for each known framework;
 * those below the developer directory ask XcodeConfiguration for it when they are built. load()
 * skips the bundle when its classes are already present, otherwise checks the user and the path,
 * loads, and confirms the classes. Either way verifyDirectory then checks where each class came
 * from.
 */
#include "VnControlCore/Xcode/WeakFramework.h"

#include <algorithm>

#include "VnControlCore/Xcode/WeakFrameworkError.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/System.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

void debugLog(const Logger& logger, const std::string& message) {
  if (logger) logger->debug()->log(message);
}

bool isClassPresent(const std::string& name) { return vnp::objc::lookUpClass(name) != nullptr; }

// Whether the path lies at or below the directory, compared by whole components, so that
// "/Library/DeveloperX" is not inside "/Library/Developer".
bool isInsideDirectory(const std::string& path, const std::string& directory) {
  // A shared prefix is necessary but not enough; the next test requires it to end at a component
  // boundary. A directory ending in a slash, such as "/", already supplies that boundary, and an
  // empty directory contains every path.
  if (!path.starts_with(directory)) return false;
  return path.size() == directory.size() || directory.empty() || directory.ends_with('/') ||
         path[directory.size()] == '/';
}

}  // namespace

// name_ is declared first and so initialised first, while both paths are still intact; moving it
// below them in the class would read moved-from strings.
// "Platforms/MacOSX.platform/Developer/Library/Frameworks/XCTest.framework" gives "XCTest".
WeakFramework::WeakFramework(std::string basePath, std::string relativePath,
                             std::vector<std::string> requiredClassNames, bool rootPermitted)
    : name_(vnp::fnd::deletingPathExtension(
          vnp::fnd::lastPathComponent(vnp::fnd::appendingPathComponent(basePath, relativePath)))),
      basePath_(std::move(basePath)),
      relativePath_(std::move(relativePath)),
      requiredClassNames_(std::move(requiredClassNames)),
      rootPermitted_(rootPermitted) {}

WeakFramework::WeakFramework(std::string path, std::vector<std::string> requiredClassNames, bool rootPermitted)
    : WeakFramework(std::move(path), "", std::move(requiredClassNames), rootPermitted) {}

WeakFramework WeakFramework::xcodeFramework(std::string withRelativePath, std::vector<std::string> requiredClassNames) {
  return WeakFramework(XcodeConfiguration::developerDirectory(), std::move(withRelativePath),
                       std::move(requiredClassNames), false);
}

WeakFramework WeakFramework::coreSimulator() {
  return WeakFramework("/Library/Developer/PrivateFrameworks/CoreSimulator.framework", {"SimDevice"}, false);
}

WeakFramework WeakFramework::simulatorKit() {
  const std::string shared = "../SharedFrameworks/SimulatorKit.framework";
  // Standardizing removes the "..": with "/Applications/Xcode.app/Contents/Developer" the path
  // tested is "/Applications/Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework". The
  // framework keeps the unresolved relative path, which load() standardizes again.
  const std::string sharedPath =
      vnp::fnd::standardizingPath(vnp::fnd::appendingPathComponent(XcodeConfiguration::developerDirectory(), shared));
  if (vnp::fnd::fileExists(sharedPath)) return xcodeFramework(shared, {});
  return xcodeFramework("Library/PrivateFrameworks/SimulatorKit.framework", {});
}

WeakFramework WeakFramework::dtxConnectionServices() {
  return xcodeFramework("../SharedFrameworks/DTXConnectionServices.framework",
                        {"DTXConnection", "DTXRemoteInvocationReceipt"});
}

WeakFramework WeakFramework::xcTest() {
  return xcodeFramework("Platforms/MacOSX.platform/Developer/Library/Frameworks/XCTest.framework",
                        {"XCTestConfiguration", "XCSynthesizedEventRecord", "XCAccessibilityElement"});
}

WeakFramework WeakFramework::mobileDevice() {
  // With no required classes, load() neither takes its shortcut nor checks the directory; it goes
  // to the bundle on each call.
  return WeakFramework("/System/Library/PrivateFrameworks/MobileDevice.framework", {}, true);
}

WeakFramework WeakFramework::accessibilityPlatformTranslation() {
  return WeakFramework("/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework",
                       {"AXPTranslationObject"}, false);
}

void WeakFramework::load(const Logger& logger) const {
  // The empty test is needed because all_of is true for an empty list, which would skip loading a
  // framework that names no classes.
  if (!requiredClassNames_.empty() &&
      std::all_of(requiredClassNames_.begin(), requiredClassNames_.end(), isClassPresent)) {
    debugLog(logger, name_ + ": Already loaded, skipping");
    for (const auto& className : requiredClassNames_) verifyDirectory(className, logger);
    return;
  }
  // Comes after the shortcut above, so root is refused only when a load would really be needed.
  if (!rootPermitted_ && vnp::fnd::userName() == "root")
    throw WeakFrameworkError(WeakFrameworkError::RootUserForbidden{relativePath_});

  const std::string path = vnp::fnd::standardizingPath(vnp::fnd::appendingPathComponent(basePath_, relativePath_));
  if (!vnp::fnd::fileExists(path)) throw WeakFrameworkError(WeakFrameworkError::FileMissing{path});
  auto bundle = vnp::fnd::Bundle::bundleWithPath(path);
  if (!bundle) throw WeakFrameworkError(WeakFrameworkError::BundleLoadFailed{path});

  debugLog(logger, name_ + ": Loading from " + path + " ");
  vnp::fnd::ErrorRef error;
  if (!bundle->load(&error)) {
    // The platform's own error says more, so it goes to the caller as it is; the general case
    // covers a failure that left none.
    if (error) throw *error;
    throw WeakFrameworkError(WeakFrameworkError::BundleLoadFailed{path});
  }
  debugLog(logger, name_ + ": Successfully loaded");

  // All classes are confirmed before any directory is checked, so an absent class is reported as
  // missing from the framework rather than as lacking a bundle.
  for (const auto& className : requiredClassNames_) {
    if (!isClassPresent(className))
      throw WeakFrameworkError(WeakFrameworkError::MissingRequiredClass{className, name_});
  }
  for (const auto& className : requiredClassNames_) verifyDirectory(className, logger);
}

void WeakFramework::verifyDirectory(const std::string& className, const Logger& logger) const {
  auto cls = vnp::objc::lookUpClass(className);
  if (!cls) throw WeakFrameworkError(WeakFrameworkError::BundleUnavailable{className});
  const std::string bundlePath = vnp::fnd::Bundle::bundleForClass(*cls)->bundlePath();
  // Two levels up from "/Library/Developer/PrivateFrameworks/CoreSimulator.framework" is
  // "/Library/Developer". From a base of "/Applications/Xcode.app/Contents/Developer" it is
  // "/Applications/Xcode.app", which also admits the shared frameworks beside the developer
  // directory.
  const std::string prefix = vnp::fnd::deletingLastPathComponent(vnp::fnd::deletingLastPathComponent(basePath_));
  if (!isInsideDirectory(bundlePath, prefix)) {
    throw WeakFrameworkError(
        WeakFrameworkError::LoadedFromWrongDirectory{vnp::fnd::lastPathComponent(bundlePath), bundlePath, basePath_});
  }
  debugLog(logger, name_ + ": " + className + " has correct path of " + prefix);
}

}  // namespace vn
