/*
 * Sends a frame's pixel memory to the consumer in one piece. The sample overload finds the image
 * buffer and passes it to the pixel-buffer overload, which keeps it locked until consumeData
 * returns.
 */
#include "VnVideoCore/Writers/BGRAFrameWriter.h"

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"

namespace vn {
namespace {

// Ties the read-only lock to a scope, so a throw releases it too. Copying is deleted because a
// copy would unlock a second time.
class ReadLock {
 public:
  explicit ReadLock(vnp::cv::PixelBuffer& buffer) : buffer_(buffer) {
    buffer_.lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
  }
  ~ReadLock() { buffer_.unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  vnp::cv::PixelBuffer& buffer_;
};

}  // namespace

void BGRAFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger&) {
  const auto& image = sample.imageBuffer();
  if (image == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  write(*image, consumer);
}

void BGRAFrameWriter::write(vnp::cv::PixelBuffer& pixelBuffer, DataConsumer& consumer) {
  ReadLock lock(pixelBuffer);
  const std::uint8_t* base = pixelBuffer.baseAddress();
  if (base == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  consumer.consumeData(ByteView(base, pixelBuffer.dataSize()));
}

}  // namespace vn
