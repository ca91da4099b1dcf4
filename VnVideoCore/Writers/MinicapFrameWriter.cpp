#include "VnVideoCore/Writers/MinicapFrameWriter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vn {

void MinicapFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger&) {
  std::optional<std::array<std::uint8_t, 24>> header;
  if (!hasWrittenHeader_) {
    const auto& description = sample.formatDescription();
    // Without a banner a reader cannot make sense of the stream; wait for a sample that sizes it.
    if (description == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetFormatDescription{});
    const auto size = description->dimensions();
    header = banner(static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(size.width),
                    static_cast<std::uint32_t>(size.height));
  }
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  // The first frame carries the banner in the same write, so a failed first frame leaves the
  // stream empty and the next one starts it.
  writeFrame(*data, header ? ByteView(*header) : ByteView(), consumer);
  if (header) hasWrittenHeader_ = true;
}

void MinicapFrameWriter::write(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer, ControlCoreLogger&) {
  writeFrame(buffer, ByteView(), consumer);
}

void MinicapFrameWriter::writeFrame(vnp::cm::BlockBuffer& buffer, ByteView header, DataConsumer& consumer) {
  const std::size_t length = buffer.dataLength();
  // A zero length would read as a frame without an image.
  if (length == 0) throw EncodedFrameWriterError(EncodedFrameWriterError::EmptyFrame{});
  if (length > UINT32_MAX)
    throw EncodedFrameWriterError(EncodedFrameWriterError::FrameTooLarge{static_cast<std::int64_t>(length)});
  const std::vector<ByteView> ranges = contiguousRanges(buffer);
  vnbase::ByteWriter prefix;
  prefix.littleEndian32(static_cast<std::uint32_t>(length));
  std::vector<ByteView> pieces;
  pieces.reserve(ranges.size() + 2);
  if (!header.empty()) pieces.push_back(header);
  pieces.push_back(prefix.bytes());
  pieces.insert(pieces.end(), ranges.begin(), ranges.end());
  consumer.consumeGathered(pieces);
}

void MinicapFrameWriter::writeHeader(std::uint32_t width, std::uint32_t height, DataConsumer& consumer,
                                     ControlCoreLogger&) {
  consumer.consumeData(banner(static_cast<std::uint32_t>(::getpid()), width, height));
}

std::array<std::uint8_t, 24> MinicapFrameWriter::banner(std::uint32_t processID, std::uint32_t width,
                                                        std::uint32_t height) {
  vnbase::ByteWriter out(24);
  out.u8(1);   // version
  out.u8(24);  // banner size
  out.littleEndian32(processID);
  out.littleEndian32(width);   // real display width
  out.littleEndian32(height);  // real display height
  out.littleEndian32(width);   // virtual display width
  out.littleEndian32(height);  // virtual display height
  out.u8(0);                   // orientation
  out.u8(0);                   // quirks
  std::array<std::uint8_t, 24> banner{};
  std::copy(out.bytes().begin(), out.bytes().end(), banner.begin());
  return banner;
}

}  // namespace vn
