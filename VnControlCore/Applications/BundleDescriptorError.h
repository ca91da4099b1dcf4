// Why a bundle could not be described, or an unpacked archive held no single application.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class BundleDescriptorError : public Error {
 public:
  struct BinaryPathUnavailable {
    std::string bundlePath;
  };
  struct BundleLoadFailed {
    std::string path;
  };
  struct BundleIdentifierUnavailable {
    std::string name;
    std::string path;
  };
  struct NoApplicationInIPA {
    std::vector<std::string> presentFiles;
  };
  struct MultipleApplicationsInIPA {
    std::int64_t count = 0;
    std::vector<std::string> found;
  };
  // No bundle could be opened where the selected Xcode's Simulator application should be.
  struct SimulatorAppLoadFailed {
    std::string path;
  };
  using Case = std::variant<BinaryPathUnavailable, BundleLoadFailed, BundleIdentifierUnavailable, NoApplicationInIPA,
                            MultipleApplicationsInIPA, SimulatorAppLoadFailed>;

  explicit BundleDescriptorError(Case errorCase);
  static BundleDescriptorError binaryPathUnavailable(std::string bundlePath) {
    return BundleDescriptorError(BinaryPathUnavailable{std::move(bundlePath)});
  }
  static BundleDescriptorError bundleLoadFailed(std::string path) {
    return BundleDescriptorError(BundleLoadFailed{std::move(path)});
  }
  static BundleDescriptorError bundleIdentifierUnavailable(std::string name, std::string path) {
    return BundleDescriptorError(BundleIdentifierUnavailable{std::move(name), std::move(path)});
  }
  static BundleDescriptorError noApplicationInIPA(std::vector<std::string> presentFiles) {
    return BundleDescriptorError(NoApplicationInIPA{std::move(presentFiles)});
  }
  static BundleDescriptorError multipleApplicationsInIPA(std::int64_t count, std::vector<std::string> found) {
    return BundleDescriptorError(MultipleApplicationsInIPA{count, std::move(found)});
  }
  static BundleDescriptorError simulatorAppLoadFailed(std::string path) {
    return BundleDescriptorError(SimulatorAppLoadFailed{std::move(path)});
  }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
