/*
 * Reads encoded samples through the CoreMedia-style API and turns its status codes into
 * EncodedFrameWriterError exceptions. Bytes leave a block buffer in two ways: appendBytes copies
 * them into an owned vector, while writeBlockBuffer passes on the views that contiguousRanges
 * collects, without copying. The views borrow the buffer's memory, so the buffer must outlive
 * their use. The functions keep no state between calls.
 */
#include "VnVideoCore/Writers/SampleBufferOperations.h"

#include <cmath>

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"

namespace vn {

bool isKeyFrame(vnp::cm::SampleBuffer& sample) {
  const vnp::cf::Array* attachments = sample.sampleAttachmentsArray(true);
  if (attachments == nullptr || attachments->empty()) return false;
  // Every entry is checked, not just the first, so one entry of another type makes the whole list
  // count as no key frame; this also makes the dereference below valid.
  for (const auto& entry : *attachments) {
    if (!entry.is<vnp::cf::Dict>()) return false;
  }
  const auto& first = *attachments->front().get<vnp::cf::Dict>();
  return !first.contains(vnp::cm::kSampleAttachmentKey_NotSync);
}

std::vector<Bytes> parameterSets(const vnp::cm::FormatDescription& description, VideoStreamCodec codec) {
  auto get = [&](std::size_t index, const std::uint8_t** pointer, std::size_t* size, std::size_t* count) {
    return codec == VideoStreamCodec::h264
               ? description.getH264ParameterSetAtIndex(index, pointer, size, count, nullptr)
               : description.getHEVCParameterSetAtIndex(index, pointer, size, count, nullptr);
  };
  std::size_t count = 0;
  // The first call asks for the count alone, with null for the outputs it does not need; the loop
  // then fetches each set by index.
  if (auto status = get(0, nullptr, nullptr, &count); status != vnp::cm::kNoErr) {
    throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetParameterSetCount{codec, status});
  }
  std::vector<Bytes> sets;
  sets.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint8_t* pointer = nullptr;
    std::size_t size = 0;
    if (auto status = get(index, &pointer, &size, nullptr); status != vnp::cm::kNoErr) {
      throw EncodedFrameWriterError(
          EncodedFrameWriterError::FailedToGetParameterSet{codec, static_cast<std::int64_t>(index), status});
    }
    sets.push_back(pointer == nullptr || size == 0 ? Bytes{} : Bytes(pointer, pointer + size));
  }
  return sets;
}

void appendBytes(const vnp::cm::BlockBuffer& buffer, Bytes& bytes) {
  const std::size_t start = bytes.size();
  const std::size_t length = buffer.dataLength();
  // Growing may move the storage, so the copy's destination is computed from data() only after the
  // resize.
  bytes.resize(start + length);
  if (length == 0) return;
  if (auto status = buffer.copyDataBytes(0, length, bytes.data() + start); status != vnp::cm::kNoErr) {
    throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToCopyBlockBufferData{status});
  }
}

std::vector<ByteView> contiguousRanges(vnp::cm::BlockBuffer& buffer) {
  const std::size_t total = buffer.dataLength();
  std::vector<ByteView> ranges;
  ranges.reserve(buffer.rangeCount());
  std::size_t offset = 0;
  while (offset < total) {
    std::size_t rangeLength = 0;
    std::uint8_t* pointer = nullptr;
    auto status = buffer.getDataPointer(offset, &rangeLength, nullptr, &pointer);
    if (status != vnp::cm::kNoErr) {
      throw EncodedFrameWriterError(
          EncodedFrameWriterError::FailedToGetDataPointer{static_cast<std::int64_t>(offset), status});
    }
    // A zero-length range would never advance the offset and the loop would not end, so it is an
    // error even though the call succeeded; the reported status is then 0.
    if (pointer == nullptr || rangeLength == 0) {
      throw EncodedFrameWriterError(
          EncodedFrameWriterError::FailedToGetDataPointer{static_cast<std::int64_t>(offset), 0});
    }
    ranges.emplace_back(pointer, rangeLength);
    offset += rangeLength;
  }
  return ranges;
}

void writeBlockBuffer(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer) {
  // Sinks copy what they keep beyond the call (DataConsumer's contract), so every sink gets the
  // buffer's own memory; a synchronous one is done with it when the call returns.
  const std::vector<ByteView> ranges = contiguousRanges(buffer);
  if (!ranges.empty()) consumer.consumeGathered(ranges);
}

std::uint64_t ticks90k(vnp::cm::Time time) {
  if (time.isNumeric()) {
    // Exact integer scaling, so that times already on a 90 kHz grid stay on it.
    if (time.value <= 0) return 0;
    // The product can exceed 64 bits, hence the 128-bit step. Multiplying before dividing keeps
    // precision: value 1001 at timescale 30000 gives 90090000 / 30000 = 3003 ticks.
    const unsigned __int128 ticks =
        static_cast<unsigned __int128>(time.value) * 90000u / static_cast<unsigned __int128>(time.timescale);
    return ticks > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ticks);
  }
  // Only positive infinity reaches the largest value here; NaN and negative infinity give 0.
  const double seconds = time.seconds();
  return !std::isnan(seconds) && seconds > 0 ? UINT64_MAX : 0;
}

}  // namespace vn
