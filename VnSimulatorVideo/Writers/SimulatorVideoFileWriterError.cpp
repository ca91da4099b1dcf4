#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriterError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const SimulatorVideoFileWriterError::Case& value) {
  using E = SimulatorVideoFileWriterError;
  return std::visit(
      Overloaded{
          [](const E::AssetWriterFailedToFinish& c) {
            return "AVAssetWriter failed to finish writing: " + c.errorDescription;
          },
          [](const E::AssetWriterFailedToStart& c) {
            return "AVAssetWriter failed to start writing: " + c.errorDescription;
          },
          [](const E::FirstSampleBufferMissingFormatDescription&) {
            return std::string("First sample buffer has no format description");
          },
          [](const E::CannotAddVideoInput&) { return std::string("AVAssetWriter cannot add the video input"); },
      },
      value);
}

}  // namespace

SimulatorVideoFileWriterError::SimulatorVideoFileWriterError(Case value)
    : Error(describe(value)), case_(std::move(value)) {}

SimulatorVideoFileWriterError SimulatorVideoFileWriterError::assetWriterFailedToFinish(std::string errorDescription) {
  return SimulatorVideoFileWriterError(AssetWriterFailedToFinish{std::move(errorDescription)});
}
SimulatorVideoFileWriterError SimulatorVideoFileWriterError::assetWriterFailedToStart(std::string errorDescription) {
  return SimulatorVideoFileWriterError(AssetWriterFailedToStart{std::move(errorDescription)});
}
SimulatorVideoFileWriterError SimulatorVideoFileWriterError::firstSampleBufferMissingFormatDescription() {
  return SimulatorVideoFileWriterError(FirstSampleBufferMissingFormatDescription{});
}
SimulatorVideoFileWriterError SimulatorVideoFileWriterError::cannotAddVideoInput() {
  return SimulatorVideoFileWriterError(CannotAddVideoInput{});
}

}  // namespace vn
