/*
 * Turns a failure to start or complete a movie into one line of message text. std::visit picks the
 * lambda by the case held; the two cases that carry an errorDescription append it to a fixed
 * prefix.
 */
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriterError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorVideoFileWriterErrorCases::describe(const Case& value) {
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
            // Wrapped in std::string because std::visit needs the same return type from every
            // lambda.
            return std::string("First sample buffer has no format description");
          },
          [](const E::CannotAddVideoInput&) { return std::string("AVAssetWriter cannot add the video input"); },
      },
      value);
}

}  // namespace vn
