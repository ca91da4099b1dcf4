/*
 * Stores a byte sequence as a list of separate memory ranges and lets callers address it by one
 * running offset. Both append methods add a range at the end and raise length_ by its size, so
 * length_ is the sum of all ranges. The methods that read or write at an offset turn it into a
 * range and a position with locate, and the copying ones then walk on from range to range.
 * Failures come back as status codes.
 */
#include "vnp/cm/BlockBuffer.h"

#include <cstring>

namespace vnp::cm {

std::shared_ptr<BlockBuffer> BlockBuffer::createEmpty() { return std::shared_ptr<BlockBuffer>(new BlockBuffer()); }

OSStatus BlockBuffer::createWithMemoryBlock(std::size_t length, std::shared_ptr<BlockBuffer>* out) {
  if (out == nullptr) return kBlockBufferBadPointerParameterErr;
  if (length == 0) return kBlockBufferBadLengthParameterErr;
  auto buffer = createEmpty();
  // The status can be ignored because the zero length, the one case this overload rejects, was
  // turned away above.
  buffer->appendMemoryBlock(std::vector<std::uint8_t>(length, 0));
  *out = std::move(buffer);
  return kNoErr;
}

OSStatus BlockBuffer::appendMemoryBlock(std::vector<std::uint8_t> block) {
  // Neither overload accepts an empty range, so each stored range holds at least one byte and the
  // copy loops advance on every pass.
  if (block.empty()) return kBlockBufferBadLengthParameterErr;
  // The size has to be read before the move on the next line empties the vector.
  length_ += block.size();
  ranges_.emplace_back(std::move(block));
  return kNoErr;
}

// Refers to the caller's memory instead of copying it, and hands release to the new range. On an
// error return release is not called, so the memory stays with the caller.
OSStatus BlockBuffer::appendMemoryBlock(std::uint8_t* memory, std::size_t length, std::function<void()> release) {
  if (memory == nullptr) return kBlockBufferBadPointerParameterErr;
  if (length == 0) return kBlockBufferBadLengthParameterErr;
  length_ += length;
  ranges_.emplace_back(memory, length, std::move(release));
  return kNoErr;
}

// Subtracts range sizes from offset until it falls inside one. With ranges of 4 and 6 bytes,
// offset 7 becomes 3 in range 1, while offset 10, the end, is not found.
bool BlockBuffer::locate(std::size_t offset, std::size_t* range, std::size_t* within) const {
  for (std::size_t index = 0; index < ranges_.size(); ++index) {
    if (offset < ranges_[index].size()) {
      *range = index;
      *within = offset;
      return true;
    }
    offset -= ranges_[index].size();
  }
  return false;
}

OSStatus BlockBuffer::getDataPointer(std::size_t offset, std::size_t* lengthAtOffset, std::size_t* totalLength,
                                     std::uint8_t** dataPointer) {
  if (length_ == 0) return kBlockBufferEmptyBBufErr;
  std::size_t range = 0;
  std::size_t within = 0;
  if (!locate(offset, &range, &within)) return kBlockBufferBadOffsetParameterErr;
  // Only the bytes up to the end of this range are contiguous from the pointer. With ranges of 4
  // and 6 bytes, offset 1 gives 3 here and 10 as the total.
  if (lengthAtOffset != nullptr) *lengthAtOffset = ranges_[range].size() - within;
  if (totalLength != nullptr) *totalLength = length_;
  if (dataPointer != nullptr) *dataPointer = ranges_[range].data() + within;
  return kNoErr;
}

OSStatus BlockBuffer::copyDataBytes(std::size_t offset, std::size_t length, void* destination) const {
  if (destination == nullptr) return kBlockBufferBadPointerParameterErr;
  // Subtracting instead of adding offset and length keeps a huge length from wrapping past the
  // check.
  if (offset > length_ || length > length_ - offset) return kBlockBufferBadLengthParameterErr;
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t range = 0;
  std::size_t within = 0;
  // A zero length skips the lookup, so copying nothing at the very end succeeds although no range
  // holds that offset.
  if (length > 0 && !locate(offset, &range, &within)) return kBlockBufferBadOffsetParameterErr;
  while (length > 0) {
    std::size_t chunk = std::min(length, ranges_[range].size() - within);
    std::memcpy(out, ranges_[range].data() + within, chunk);
    out += chunk;
    length -= chunk;
    ++range;
    // Only the first range can start in its middle. With ranges of 4 and 6 bytes, offset 3 and
    // length 5 copy 1 byte, then 4 from the start of the next range.
    within = 0;
  }
  return kNoErr;
}

OSStatus BlockBuffer::accessDataBytes(std::size_t offset, std::size_t length, void* temporaryBlock,
                                      const std::uint8_t** returnedPointer) const {
  if (returnedPointer == nullptr) return kBlockBufferBadPointerParameterErr;
  if (offset > length_ || length > length_ - offset || length == 0) return kBlockBufferBadLengthParameterErr;
  std::size_t range = 0;
  std::size_t within = 0;
  if (!locate(offset, &range, &within)) return kBlockBufferBadOffsetParameterErr;
  // Bytes lying within one range are returned in place, without touching temporaryBlock, which may
  // then be null. Otherwise it must have room for length bytes, and the returned pointer is
  // temporaryBlock itself.
  if (ranges_[range].size() - within >= length) {
    *returnedPointer = ranges_[range].data() + within;
    return kNoErr;
  }
  if (temporaryBlock == nullptr) return kBlockBufferBadPointerParameterErr;
  OSStatus status = copyDataBytes(offset, length, temporaryBlock);
  if (status == kNoErr) *returnedPointer = static_cast<const std::uint8_t*>(temporaryBlock);
  return status;
}

// Overwrites existing bytes across ranges and never grows the buffer. Ranges made from caller
// memory are written through, so the caller's own bytes change.
OSStatus BlockBuffer::replaceDataBytes(const void* source, std::size_t offset, std::size_t length) {
  if (source == nullptr) return kBlockBufferBadPointerParameterErr;
  if (offset > length_ || length > length_ - offset) return kBlockBufferBadLengthParameterErr;
  const auto* in = static_cast<const std::uint8_t*>(source);
  std::size_t range = 0;
  std::size_t within = 0;
  if (length > 0 && !locate(offset, &range, &within)) return kBlockBufferBadOffsetParameterErr;
  while (length > 0) {
    std::size_t chunk = std::min(length, ranges_[range].size() - within);
    std::memcpy(ranges_[range].data() + within, in, chunk);
    in += chunk;
    length -= chunk;
    ++range;
    within = 0;
  }
  return kNoErr;
}

}  // namespace vnp::cm
