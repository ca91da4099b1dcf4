/*
 * Turns each failure of the encoder path into a one-line message, ending in the numeric status
 * where the case carries one.
 */
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusherError.h"

#include <string>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string VideoToolboxFramePusherErrorCases::describe(const Case& value) {
  using E = VideoToolboxFramePusherError;
  // There is no catch-all handler, so a case added to the variant does not compile until it has a
  // message here. All handlers must return the same type, which is why the plain messages are
  // wrapped in std::string.
  return std::visit(
      Overloaded{
          [](const E::FailedToCreatePixelTransferSession& c) {
            return "Failed to create VTPixelTransferSession: " + std::to_string(c.status);
          },
          [](const E::FailedToStartCompressionSession& c) {
            return "Failed to start Compression Session " + std::to_string(c.status);
          },
          [](const E::FailedToSetCompressionSessionProperties& c) {
            return "Failed to set compression session properties " + std::to_string(c.status);
          },
          [](const E::FailedToPrepareCompressionSession& c) {
            return "Failed to prepare compression session " + std::to_string(c.status);
          },
          [](const E::FailedToCompress& c) { return "Failed to compress " + std::to_string(c.status); },
          [](const E::CompressionSessionNil&) { return std::string("Failed to start Compression Session (nil)"); },
          [](const E::MissingCompressionSession&) { return std::string("No compression session"); },
      },
      value);
}

}  // namespace vn
