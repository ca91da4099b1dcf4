// A private framework loaded at run time: where it lies, which classes it must provide once
// loaded, and whether the root user may load it.
#pragma once

#include <string>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class WeakFramework {
 public:
  WeakFramework(std::string path, std::vector<std::string> requiredClassNames, bool rootPermitted);
  // A framework below the selected developer directory; never for the root user.
  static WeakFramework xcodeFramework(std::string withRelativePath, std::vector<std::string> requiredClassNames);

  static WeakFramework coreSimulator();
  // In Xcode's shared frameworks when it is there, else in the developer directory's own.
  static WeakFramework simulatorKit();
  static WeakFramework dtxConnectionServices();
  static WeakFramework xcTest();
  static WeakFramework mobileDevice();
  static WeakFramework accessibilityPlatformTranslation();

  // The short name, such as "CoreSimulator".
  const std::string& name() const { return name_; }
  // The framework's absolute path, or the developer directory for frameworks relative to it.
  const std::string& basePath() const { return basePath_; }
  // The path below basePath; empty for frameworks given by absolute path.
  const std::string& relativePath() const { return relativePath_; }
  const std::vector<std::string>& requiredClassNames() const { return requiredClassNames_; }
  bool rootPermitted() const { return rootPermitted_; }

  // Loads the framework unless its required classes are all present already, then checks that
  // each required class comes from a bundle inside the directory two levels above basePath.
  // Progress goes to the logger's debug level. Fails with WeakFrameworkError or the platform's
  // bundle-loading error.
  void load(const Logger& logger) const;

 private:
  WeakFramework(std::string basePath, std::string relativePath, std::vector<std::string> requiredClassNames,
                bool rootPermitted);
  void verifyDirectory(const std::string& className, const Logger& logger) const;

  std::string name_;
  std::string basePath_;
  std::string relativePath_;
  std::vector<std::string> requiredClassNames_;
  bool rootPermitted_;
};

}  // namespace vn
