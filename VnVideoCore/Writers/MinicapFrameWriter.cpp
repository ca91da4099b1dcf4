#include "VnVideoCore/Writers/MinicapFrameWriter.h"

#include <unistd.h>

#include <array>

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn {
namespace {

void putLittleEndian32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void MinicapFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) {
  if (!hasWrittenHeader_) {
    const auto& description = sample.formatDescription();
    // Without a banner a reader cannot make sense of the stream; wait for a sample that sizes it.
    if (description == nullptr) throw EncodedFrameWriterError::failedToGetFormatDescription();
    const auto size = description->dimensions();
    writeHeader(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height), consumer, logger);
    hasWrittenHeader_ = true;
  }
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError::failedToGetDataBuffer();
  write(*data, consumer, logger);
}

void MinicapFrameWriter::write(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer, ControlCoreLogger&) {
  const std::size_t length = buffer.dataLength();
  // A zero length would read as a frame without an image.
  if (length == 0) throw EncodedFrameWriterError::emptyFrame();
  if (length > UINT32_MAX) throw EncodedFrameWriterError::frameTooLarge(static_cast<std::int64_t>(length));
  std::array<std::uint8_t, 4> prefix{};
  putLittleEndian32(prefix.data(), static_cast<std::uint32_t>(length));
  consumer.consumeData(prefix);
  writeBlockBuffer(buffer, consumer);
}

void MinicapFrameWriter::writeHeader(std::uint32_t width, std::uint32_t height, DataConsumer& consumer,
                                     ControlCoreLogger&) {
  consumer.consumeData(banner(static_cast<std::uint32_t>(::getpid()), width, height));
}

std::array<std::uint8_t, 24> MinicapFrameWriter::banner(std::uint32_t processID, std::uint32_t width,
                                                        std::uint32_t height) {
  std::array<std::uint8_t, 24> banner{};
  banner[0] = 1;   // version
  banner[1] = 24;  // banner size
  putLittleEndian32(&banner[2], processID);
  putLittleEndian32(&banner[6], width);    // real display width
  putLittleEndian32(&banner[10], height);  // real display height
  putLittleEndian32(&banner[14], width);   // virtual display width
  putLittleEndian32(&banner[18], height);  // virtual display height
  banner[22] = 0;                          // orientation
  banner[23] = 0;                          // quirks
  return banner;
}

}  // namespace vn
