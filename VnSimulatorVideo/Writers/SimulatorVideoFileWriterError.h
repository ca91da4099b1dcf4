// The failures of starting and completing a movie file.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorVideoFileWriterError : public Error {
 public:
  struct AssetWriterFailedToFinish {
    std::string errorDescription;
  };
  struct AssetWriterFailedToStart {
    std::string errorDescription;
  };
  struct FirstSampleBufferMissingFormatDescription {};
  struct CannotAddVideoInput {};
  using Case = std::variant<AssetWriterFailedToFinish, AssetWriterFailedToStart,
                            FirstSampleBufferMissingFormatDescription, CannotAddVideoInput>;

  explicit SimulatorVideoFileWriterError(Case value);

  static SimulatorVideoFileWriterError assetWriterFailedToFinish(std::string errorDescription);
  static SimulatorVideoFileWriterError assetWriterFailedToStart(std::string errorDescription);
  static SimulatorVideoFileWriterError firstSampleBufferMissingFormatDescription();
  static SimulatorVideoFileWriterError cannotAddVideoInput();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
