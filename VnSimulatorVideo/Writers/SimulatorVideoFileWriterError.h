// The failures of starting and completing a movie file.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// The case list that CaseError is built on: the failures and the text for each. A new alternative
// in Case also needs a lambda in describe, or the std::visit there no longer compiles.
struct SimulatorVideoFileWriterErrorCases {
  struct AssetWriterFailedToFinish {
    std::string errorDescription;
  };
  struct AssetWriterFailedToStart {
    std::string errorDescription;
  };
  // Carries no data, so describe gives it a fixed text.
  struct FirstSampleBufferMissingFormatDescription {};
  struct CannotAddVideoInput {};
  using Case = std::variant<AssetWriterFailedToFinish, AssetWriterFailedToStart,
                            FirstSampleBufferMissingFormatDescription, CannotAddVideoInput>;

  static std::string describe(const Case& value);
};

class SimulatorVideoFileWriterError : public CaseError<SimulatorVideoFileWriterErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
