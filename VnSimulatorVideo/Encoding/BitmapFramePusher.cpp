/*
 * Sends raw frame bytes to the consumer, scaled down first when a factor asks for it. setup makes
 * the scaler, each write converts through it, and tearDown releases it; writes after that would go
 * out unscaled. How the bytes are handed over depends on whether the consumer is synchronous and
 * whether the frame may still be drawn into.
 */
#include "VnSimulatorVideo/Encoding/BitmapFramePusher.h"

#include <variant>

#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"

namespace vn {

void BitmapFramePusher::setup(const VideoFrameSource& source, const VideoStreamEdgeInsets&) {
  // Only a factor strictly between 0 and 1 makes a scaler: 0.5 does, while 1, 2 or NaN leave
  // frames at full size.
  if (!scaleFactor_ || !(*scaleFactor_ > 0 && *scaleFactor_ < 1)) return;
  scaler_ = std::make_shared<PixelBufferConverter>(scaledLength(source.width, scaleFactor_),
                                                   scaledLength(source.height, scaleFactor_), source.pixelFormat,
                                                   std::nullopt);
}

void BitmapFramePusher::tearDown() {
  if (scaler_) scaler_->invalidate();
  scaler_.reset();
}

bool BitmapFramePusher::writeEncodedFrame(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, std::uint64_t,
                                          double, double, bool, const FrameReadVerdict& verdict) {
  std::shared_ptr<vnp::cv::PixelBuffer> frame = pixelBuffer;
  if (scaler_) {
    PixelBufferConverter::Conversion conversion = scaler_->convert(*pixelBuffer);
    auto* converted = std::get_if<PixelBufferConverter::Converted>(&conversion);
    if (converted == nullptr) {
      const auto* pool = std::get_if<PixelBufferConverter::PoolFailed>(&conversion);
      const auto* transfer = std::get_if<PixelBufferConverter::TransferFailed>(&conversion);
      logger_->log("Dropped a BGRA frame that could not be scaled: " +
                   std::to_string(pool != nullptr ? pool->status : transfer->status));
      // True although nothing was sent: false is kept for a verdict that the bytes were not whole.
      return true;
    }
    frame = std::move(converted->pixelBuffer);
  }
  const bool synchronous = std::holds_alternative<DataConsumption::Synchronous>(consumer_->consumption().value());
  bool whole = true;
  // The base address is valid only between lock and unlock, so the bytes are sent or copied before
  // the unlock below. Without a base address nothing is sent and the result stays true.
  frame->lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
  if (const std::uint8_t* base = frame->baseAddress()) {
    const ByteView bytes(base, frame->dataSize());
    if (synchronous && !verdict.live()) {
      // Sent without a copy: the frame is not live and the consumer is done with the bytes when
      // the call returns.
      consumer_->consumeData(bytes);
    } else {
      // Bytes that may be drawn into are sent only as read before the verdict, and a sink that keeps
      // the chunk past the call gets bytes of its own.
      Bytes own;
      // A synchronous consumer lets checked_ be reused from frame to frame, which saves an
      // allocation for each one.
      Bytes& read = synchronous ? checked_ : own;
      read.assign(bytes.begin(), bytes.end());
      whole = verdict.whole();
      if (whole) consumer_->consumeData(read);
    }
  }
  frame->unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
  return whole;
}

}  // namespace vn
