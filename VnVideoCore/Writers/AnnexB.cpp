/*
 * Converts a sample from length-prefixed NAL units to start-code form. accessUnit has
 * replaceLengthPrefixes rewrite the sample's own data, then copies it out, behind the parameter
 * sets on a key frame. As the rewrite is in place, a sample can go through only once: a second
 * pass would read each start code as a length of 1.
 */
#include "VnVideoCore/Writers/AnnexB.h"

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"
#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vn::AnnexB {

AccessUnit accessUnit(vnp::cm::SampleBuffer& sample, VideoStreamCodec codec) {
  if (!sample.dataIsReady()) throw EncodedFrameWriterError(EncodedFrameWriterError::SampleBufferNotReady{});
  const bool keyFrame = isKeyFrame(sample);
  replaceLengthPrefixes(sample);
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  vnbase::ByteWriter out;
  if (keyFrame) {
    const auto& description = sample.formatDescription();
    if (description == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetFormatDescription{});
    // The sets come before the picture data so that a decoder can begin at this frame.
    for (const auto& set : parameterSets(*description, codec)) {
      out.append(kStartCode);
      out.append(set);
    }
  }
  AccessUnit unit{out.take(), keyFrame};
  appendBytes(*data, unit.bytes);
  return unit;
}

void replaceLengthPrefixes(vnp::cm::SampleBuffer& sample) {
  const auto& buffer = sample.dataBuffer();
  if (buffer == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  const auto total = static_cast<std::int64_t>(buffer->dataLength());
  std::int64_t offset = 0;
  while (offset < total) {
    // Too few bytes are left for a prefix, so the error reports length 0 and the leftover count.
    if (total - offset < 4)
      throw EncodedFrameWriterError(EncodedFrameWriterError::MalformedNALUnitLength{offset, 0, total - offset});
    std::uint8_t scratch[4];
    const std::uint8_t* prefix = nullptr;
    auto status = buffer->accessDataBytes(static_cast<std::size_t>(offset), 4, scratch, &prefix);
    if (status != vnp::cm::kNoErr)
      throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToAccessBlockBufferData{offset, status});
    // Held in 64 bits, so that a large 32-bit length cannot overflow the offset sum below.
    const std::int64_t length = vnbase::ByteReader(ByteView(prefix, 4)).bigEndian32();
    const std::int64_t remaining = total - offset - 4;
    // Checked before the write, so a bad unit keeps its prefix. With 20 bytes in all and offset 0,
    // remaining is 16: a length of 17 throws, and so does 0.
    if (length == 0 || length > remaining) {
      throw EncodedFrameWriterError(EncodedFrameWriterError::MalformedNALUnitLength{offset, length, remaining});
    }
    // Start code and length prefix are both 4 bytes, so the unit's data need not move.
    status = buffer->replaceDataBytes(kStartCode.data(), static_cast<std::size_t>(offset), kStartCode.size());
    if (status != vnp::cm::kNoErr)
      throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToReplaceBlockBufferData{offset, status});
    offset += 4 + length;
  }
}

}  // namespace vn::AnnexB
