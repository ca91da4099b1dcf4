#include "VnSimulatorVideo/Encoding/BitmapFramePusher.h"

#include <variant>

#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"

namespace vn {

void BitmapFramePusher::setup(const VideoFrameSource& source, const VideoStreamEdgeInsets&) {
  if (!scaleFactor_ || !(*scaleFactor_ > 0 && *scaleFactor_ < 1)) return;
  scaler_ = std::make_shared<PixelBufferConverter>(scaledLength(source.width, scaleFactor_),
                                                   scaledLength(source.height, scaleFactor_), source.pixelFormat,
                                                   std::nullopt);
}

void BitmapFramePusher::tearDown() {
  if (scaler_) scaler_->invalidate();
  scaler_.reset();
}

void BitmapFramePusher::writeEncodedFrame(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, std::uint64_t,
                                          double, double, bool) {
  std::shared_ptr<vnp::cv::PixelBuffer> frame = pixelBuffer;
  if (scaler_) {
    PixelBufferConverter::Conversion conversion = scaler_->convert(*pixelBuffer);
    auto* converted = std::get_if<PixelBufferConverter::Converted>(&conversion);
    if (converted == nullptr) {
      const auto* pool = std::get_if<PixelBufferConverter::PoolFailed>(&conversion);
      const auto* transfer = std::get_if<PixelBufferConverter::TransferFailed>(&conversion);
      logger_->log("Dropped a BGRA frame that could not be scaled: " +
                   std::to_string(pool != nullptr ? pool->status : transfer->status));
      return;
    }
    frame = std::move(converted->pixelBuffer);
  }
  frame->lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
  if (const std::uint8_t* base = frame->baseAddress()) {
    const ByteView bytes(base, frame->dataSize());
    if (std::holds_alternative<DataConsumption::Synchronous>(consumer_->consumption().value())) {
      consumer_->consumeData(bytes);
    } else {
      // A sink that keeps the chunk past the call gets bytes of its own.
      const Bytes copy(bytes.begin(), bytes.end());
      consumer_->consumeData(copy);
    }
  }
  frame->unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
}

}  // namespace vn
