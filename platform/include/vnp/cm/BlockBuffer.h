// A byte sequence of known length held in one or more contiguous ranges, readable and writable in
// place. Not safe for concurrent mutation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vnp/cm/Base.h"

namespace vnp::cm {

class BlockBuffer {
 public:
  // An empty buffer; ranges are added with appendMemoryBlock.
  static std::shared_ptr<BlockBuffer> createEmpty();
  // One zero-filled range of `length` bytes (memory assured at once).
  static OSStatus createWithMemoryBlock(std::size_t length, std::shared_ptr<BlockBuffer>* out);

  // Adds one range at the end holding exactly these bytes; an empty block is refused.
  OSStatus appendMemoryBlock(std::vector<std::uint8_t> block);

  std::size_t dataLength() const { return length_; }
  std::size_t rangeCount() const { return ranges_.size(); }

  // The pointer to the byte at `offset` and the length of the contiguous range that starts there.
  // Any out-parameter may be null.
  OSStatus getDataPointer(std::size_t offset, std::size_t* lengthAtOffset, std::size_t* totalLength,
                          std::uint8_t** dataPointer);
  OSStatus copyDataBytes(std::size_t offset, std::size_t length, void* destination) const;
  // Points at the bytes in place when they are contiguous, else copies them into temporaryBlock.
  OSStatus accessDataBytes(std::size_t offset, std::size_t length, void* temporaryBlock,
                           const std::uint8_t** returnedPointer) const;
  OSStatus replaceDataBytes(const void* source, std::size_t offset, std::size_t length);

 private:
  BlockBuffer() = default;
  // Index of the range holding `offset` and the offset within it.
  bool locate(std::size_t offset, std::size_t* range, std::size_t* within) const;

  std::vector<std::vector<std::uint8_t>> ranges_;
  std::size_t length_ = 0;
};

}  // namespace vnp::cm
