// A byte sequence of known length held in one or more contiguous ranges, readable and writable in
// place. Not safe for concurrent mutation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Adds one range over memory the caller owns, used in place; `release` runs once when the buffer
  // is destroyed (it hands the memory back to whoever lent it). An empty or null block is refused.
  OSStatus appendMemoryBlock(std::uint8_t* memory, std::size_t length, std::function<void()> release);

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

  // One contiguous range: bytes of its own, or lent memory with the function that gives it back.
  class Range {
   public:
    explicit Range(std::vector<std::uint8_t> bytes)
        : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
    Range(std::uint8_t* memory, std::size_t size, std::function<void()> release)
        : data_(memory), size_(size), release_(std::move(release)) {}
    Range(Range&& other) noexcept
        : owned_(std::move(other.owned_)), data_(other.data_), size_(other.size_), release_(std::move(other.release_)) {
      other.release_ = nullptr;
    }
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    Range& operator=(Range&&) = delete;
    ~Range() {
      if (release_) release_();
    }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

   private:
    std::vector<std::uint8_t> owned_;
    std::uint8_t* data_;
    std::size_t size_;
    std::function<void()> release_;
  };

  std::vector<Range> ranges_;
  std::size_t length_ = 0;
};

}  // namespace vnp::cm
