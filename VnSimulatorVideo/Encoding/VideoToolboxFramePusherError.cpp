#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusherError.h"

#include <string>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const VideoToolboxFramePusherError::Case& value) {
  using E = VideoToolboxFramePusherError;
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

}  // namespace

VideoToolboxFramePusherError::VideoToolboxFramePusherError(Case value)
    : Error(describe(value)), case_(std::move(value)) {}

VideoToolboxFramePusherError VideoToolboxFramePusherError::failedToCreatePixelTransferSession(std::int32_t status) {
  return VideoToolboxFramePusherError(FailedToCreatePixelTransferSession{status});
}
VideoToolboxFramePusherError VideoToolboxFramePusherError::failedToStartCompressionSession(std::int32_t status) {
  return VideoToolboxFramePusherError(FailedToStartCompressionSession{status});
}
VideoToolboxFramePusherError VideoToolboxFramePusherError::failedToSetCompressionSessionProperties(
    std::int32_t status) {
  return VideoToolboxFramePusherError(FailedToSetCompressionSessionProperties{status});
}
VideoToolboxFramePusherError VideoToolboxFramePusherError::failedToPrepareCompressionSession(std::int32_t status) {
  return VideoToolboxFramePusherError(FailedToPrepareCompressionSession{status});
}
VideoToolboxFramePusherError VideoToolboxFramePusherError::failedToCompress(std::int32_t status) {
  return VideoToolboxFramePusherError(FailedToCompress{status});
}
VideoToolboxFramePusherError VideoToolboxFramePusherError::compressionSessionNil() {
  return VideoToolboxFramePusherError(CompressionSessionNil{});
}
VideoToolboxFramePusherError VideoToolboxFramePusherError::missingCompressionSession() {
  return VideoToolboxFramePusherError(MissingCompressionSession{});
}

}  // namespace vn
