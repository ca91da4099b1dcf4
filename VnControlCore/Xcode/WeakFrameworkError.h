// The failures of loading a private framework at run time.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class WeakFrameworkError : public Error {
 public:
  struct MissingRequiredClass {
    std::string className;
    std::string frameworkName;
  };
  struct RootUserForbidden {
    std::string relativePath;
  };
  struct FileMissing {
    std::string path;
  };
  struct BundleLoadFailed {
    std::string path;
  };
  struct BundleUnavailable {
    std::string className;
  };
  struct LoadedFromWrongDirectory {
    std::string frameworkName;
    std::string bundlePath;
    std::string baseDirectory;
  };
  using Case = std::variant<MissingRequiredClass, RootUserForbidden, FileMissing, BundleLoadFailed, BundleUnavailable,
                            LoadedFromWrongDirectory>;

  explicit WeakFrameworkError(Case errorCase);

  static WeakFrameworkError missingRequiredClass(std::string className, std::string frameworkName);
  static WeakFrameworkError rootUserForbidden(std::string relativePath);
  static WeakFrameworkError fileMissing(std::string path);
  static WeakFrameworkError bundleLoadFailed(std::string path);
  static WeakFrameworkError bundleUnavailable(std::string className);
  static WeakFrameworkError loadedFromWrongDirectory(std::string frameworkName, std::string bundlePath,
                                                     std::string baseDirectory);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
