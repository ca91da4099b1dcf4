// In-memory byte sinks: one that collects what it is given, optionally only the newest bytes, and
// one that also hands bytes out again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/IO/DataConsumerLifecycle.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class AccumulatingBuffer : public DataConsumerLifecycle {
 public:
  // An unbounded buffer.
  AccumulatingBuffer() : AccumulatingBuffer(0) {}
  // A buffer that keeps at most `bound` of the newest bytes; 0 means unbounded.
  explicit AccumulatingBuffer(std::size_t bound) : capacity_(bound) {}
  // A buffer bounded to `capacity` bytes, which must be at least 1 (std::invalid_argument otherwise).
  static std::shared_ptr<AccumulatingBuffer> withCapacity(std::ptrdiff_t capacity);

  // Appends the chunk, then drops the oldest bytes beyond the bound. Chunks after end of file are dropped.
  void consumeData(ByteView data) override;
  // Happens at the first end of file.
  void consumeEndOfFile() override;
  const AsyncEvent<>& finishedConsuming() const override { return finishedConsuming_; }

  Bytes data() const;
  // The bytes as UTF-8 text cut at every newline character, empty pieces included; an empty list
  // when they are not valid UTF-8.
  std::vector<std::string> lines() const;
  // "Accumulating Buffer <count> Bytes"
  std::string description() const override;

 protected:
  mutable vnbase::Mutex lock_;
  Bytes buffer_ VN_GUARDED_BY(lock_);

 private:
  std::size_t capacity_;
  AsyncEvent<> finishedConsuming_;
};

class ConsumableBuffer final : public AccumulatingBuffer {
 public:
  ConsumableBuffer() = default;

  // Takes out everything.
  Bytes consumeCurrentData();
  // Takes out everything; absent when it is not valid UTF-8 (the bytes are gone all the same).
  std::optional<std::string> consumeCurrentString();
  // Takes out the first `length` bytes, or nothing (absent) when fewer are there.
  std::optional<Bytes> consumeLength(std::size_t length);
  // Takes out the bytes before the first occurrence of the terminator and the terminator itself;
  // absent, taking nothing, when it does not occur or the terminator is empty.
  std::optional<Bytes> consumeUntil(ByteView terminator);
  // Takes out a line up to a line feed, which is dropped; a carriage return before it stays.
  std::optional<Bytes> consumeLineData();
  // As consumeLineData(); absent when the line is not valid UTF-8 (it is taken out all the same).
  std::optional<std::string> consumeLineString();
  // "Consumable Buffer <count> Bytes"
  std::string description() const override;
};

}  // namespace vn
