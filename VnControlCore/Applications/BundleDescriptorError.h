// Why a bundle could not be described, or an unpacked archive held no single application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct BundleDescriptorErrorCases {
  struct BinaryPathUnavailable {
    std::string bundlePath;
  };
  struct BundleLoadFailed {
    std::string path;
  };
  // `underlying` is why the bundle's Info.plist could not be read, when it could not.
  struct BundleIdentifierUnavailable {
    std::string name;
    std::string path;
    std::exception_ptr underlying = nullptr;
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
  // The search of a run path for a developer directory stopped at its limits, so whether it names
  // one is unknown.
  struct RunPathSearchCutShort {
    std::size_t length = 0;
  };
  using Case = std::variant<BinaryPathUnavailable, BundleLoadFailed, BundleIdentifierUnavailable, NoApplicationInIPA,
                            MultipleApplicationsInIPA, SimulatorAppLoadFailed, RunPathSearchCutShort>;

  static std::string describe(const Case& value);
};

class BundleDescriptorError : public CaseError<BundleDescriptorErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
