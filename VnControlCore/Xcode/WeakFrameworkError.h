// The failures of loading a private framework at run time.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// The details carried by each failure, kept apart from the text that describe() makes from them.
struct WeakFrameworkErrorCases {
  // WeakFramework::load reports the first required class, in list order, that is still absent
  // after the bundle loaded.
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
  // Filled by position, so reordering these string fields would silently mix up the paths.
  struct LoadedFromWrongDirectory {
    std::string frameworkName;
    std::string bundlePath;
    std::string baseDirectory;
  };
  using Case = std::variant<MissingRequiredClass, RootUserForbidden, FileMissing, BundleLoadFailed, BundleUnavailable,
                            LoadedFromWrongDirectory>;

  static std::string describe(const Case& value);
};

class WeakFrameworkError : public CaseError<WeakFrameworkErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
