#include "VnVideoCore/Writers/AnnexB.h"

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn::AnnexB {

void appendParameterSets(const vnp::cm::FormatDescription& description, VideoStreamCodec codec, Bytes& out) {
  for (const auto& set : parameterSets(description, codec)) {
    out.insert(out.end(), kStartCode.begin(), kStartCode.end());
    out.insert(out.end(), set.begin(), set.end());
  }
}

void replaceLengthPrefixes(vnp::cm::SampleBuffer& sample) {
  const auto& buffer = sample.dataBuffer();
  if (buffer == nullptr) throw EncodedFrameWriterError::failedToGetDataBuffer();
  const auto total = static_cast<std::int64_t>(buffer->dataLength());
  std::int64_t offset = 0;
  while (offset < total) {
    if (total - offset < 4) throw EncodedFrameWriterError::malformedNALUnitLength(offset, 0, total - offset);
    std::uint8_t scratch[4];
    const std::uint8_t* prefix = nullptr;
    auto status = buffer->accessDataBytes(static_cast<std::size_t>(offset), 4, scratch, &prefix);
    if (status != vnp::cm::kNoErr) throw EncodedFrameWriterError::failedToAccessBlockBufferData(offset, status);
    const std::int64_t length = (std::int64_t{prefix[0]} << 24) | (std::int64_t{prefix[1]} << 16) |
                                (std::int64_t{prefix[2]} << 8) | std::int64_t{prefix[3]};
    const std::int64_t remaining = total - offset - 4;
    if (length == 0 || length > remaining) {
      throw EncodedFrameWriterError::malformedNALUnitLength(offset, length, remaining);
    }
    status = buffer->replaceDataBytes(kStartCode.data(), static_cast<std::size_t>(offset), kStartCode.size());
    if (status != vnp::cm::kNoErr) throw EncodedFrameWriterError::failedToReplaceBlockBufferData(offset, status);
    offset += 4 + length;
  }
}

}  // namespace vn::AnnexB
