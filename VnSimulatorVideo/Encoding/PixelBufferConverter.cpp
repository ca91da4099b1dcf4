/*
 * Converts a frame by taking an output buffer from a pool and letting a pixel transfer session
 * fill it. The constructor makes both, convert() uses them for each frame, and invalidate()
 * releases them. A session that cannot be made or configured throws, while failures during a
 * conversion come back as values of the Conversion variant.
 */
#include "VnSimulatorVideo/Encoding/PixelBufferConverter.h"

#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusherError.h"

namespace vn {

PixelBufferConverter::PixelBufferConverter(std::int64_t outputWidth, std::int64_t outputHeight,
                                           std::uint32_t pixelFormat,
                                           const std::optional<VideoColorDescription>& destinationColor)
    : outputWidth_(outputWidth), outputHeight_(outputHeight), pixelFormat_(pixelFormat) {
  std::shared_ptr<vnp::vt::PixelTransferSession> session;
  if (vnp::vt::OSStatus status = vnp::vt::PixelTransferSession::create(&session); status != 0) {
    throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToCreatePixelTransferSession{status});
  }
  // Without a destination colour the session keeps its own defaults. A failure to set the
  // properties is reported with the same error as a failure to create the session.
  if (destinationColor) {
    if (vnp::vt::OSStatus status = session->setProperties(destinationColor->pixelTransferDestinationProperties());
        status != 0) {
      throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToCreatePixelTransferSession{status});
    }
  }
  transferSession_ = std::move(session);
  const vnp::cf::Dict poolAttributes{{vnp::cv::kPixelBufferPoolMinimumBufferCountKey, 4},
                                     {vnp::cv::kPixelBufferPoolAllocationThresholdKey, 16}};
  // The pool's status is not examined: without a pool every conversion reports it.
  vnp::cv::PixelBufferPool::create(&poolAttributes, outputBufferAttributes(), &pool_);
}

// The empty IOSurface dictionary still matters: the key's presence asks CoreVideo for
// surface-backed buffers with default options.
vnp::cf::Dict PixelBufferConverter::outputBufferAttributes() const {
  return {{vnp::cv::kPixelBufferPixelFormatTypeKey, static_cast<std::int64_t>(pixelFormat_)},
          {vnp::cv::kPixelBufferWidthKey, outputWidth_},
          {vnp::cv::kPixelBufferHeightKey, outputHeight_},
          {vnp::cv::kPixelBufferIOSurfacePropertiesKey, vnp::cf::Dict{}}};
}

PixelBufferConverter::Conversion PixelBufferConverter::convert(vnp::cv::PixelBuffer& pixelBuffer) {
  // Also the path taken after invalidate(), which leaves both pointers null.
  if (!pool_ || !transferSession_) return PoolFailed{vnp::cv::kReturnInvalidArgument};
  std::shared_ptr<vnp::cv::PixelBuffer> output;
  // A missing buffer counts as a failure even when the status is 0, so PoolFailed can carry 0.
  if (vnp::cv::Return status = pool_->createPixelBuffer(&output); status != 0 || !output) {
    return PoolFailed{status};
  }
  if (vnp::vt::OSStatus status = transferSession_->transferImage(pixelBuffer, *output); status != 0) {
    return TransferFailed{status};
  }
  return Converted{std::move(output)};
}

void PixelBufferConverter::invalidate() {
  if (transferSession_) transferSession_->invalidate();
  transferSession_.reset();
  pool_.reset();
}

}  // namespace vn
