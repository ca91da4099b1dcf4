// A byte sink that keeps every chunk as it was handed over (its bytes and where they lay, so
// tests can see copies; a gathered write is one chunk with each piece's place), counts ends of
// file and reports the consumption it was given
// (synchronous unless told otherwise). Safe to feed from any thread; `ended` happens at the first
// end of file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn::testing {

class RecordingConsumer : public DataConsumer {
 public:
  struct Chunk {
    Bytes bytes;
    const std::uint8_t* pointer = nullptr;
    // Where each piece of the write lay: one for consumeData, one per piece for consumeGathered.
    std::vector<const std::uint8_t*> piecePointers;
  };

  explicit RecordingConsumer(DataConsumption consumption = DataConsumption::synchronous())
      : consumption_(consumption) {}

  void consumeData(ByteView data) override {
    std::lock_guard hold(lock_);
    chunks_.push_back({Bytes(data.begin(), data.end()), data.data(), {data.data()}});
    dataAfterEnd_ = dataAfterEnd_ || endsOfFile_ > 0;
  }
  void consumeGathered(std::span<const ByteView> pieces) override {
    std::lock_guard hold(lock_);
    Chunk chunk;
    for (const ByteView& piece : pieces) {
      chunk.bytes.insert(chunk.bytes.end(), piece.begin(), piece.end());
      chunk.piecePointers.push_back(piece.data());
    }
    chunk.pointer = pieces.empty() ? nullptr : pieces.front().data();
    chunks_.push_back(std::move(chunk));
    dataAfterEnd_ = dataAfterEnd_ || endsOfFile_ > 0;
  }
  void consumeEndOfFile() override {
    {
      std::lock_guard hold(lock_);
      ++endsOfFile_;
    }
    ended.happen();
  }
  DataConsumption consumption() const override { return consumption_; }

  std::vector<Chunk> chunks() const {
    std::lock_guard hold(lock_);
    return chunks_;
  }
  // Each chunk as text, in order.
  std::vector<std::string> chunkTexts() const {
    std::lock_guard hold(lock_);
    std::vector<std::string> texts;
    for (const auto& chunk : chunks_) texts.emplace_back(chunk.bytes.begin(), chunk.bytes.end());
    return texts;
  }
  // Every chunk's bytes, in order.
  Bytes bytes() const {
    std::lock_guard hold(lock_);
    Bytes all;
    for (const auto& chunk : chunks_) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    return all;
  }
  std::string text() const {
    Bytes all = bytes();
    return std::string(all.begin(), all.end());
  }
  std::size_t largestChunk() const {
    std::lock_guard hold(lock_);
    std::size_t largest = 0;
    for (const auto& chunk : chunks_) largest = std::max(largest, chunk.bytes.size());
    return largest;
  }
  int endsOfFile() const {
    std::lock_guard hold(lock_);
    return endsOfFile_;
  }
  // Whether a chunk arrived after an end of file.
  bool dataAfterEnd() const {
    std::lock_guard hold(lock_);
    return dataAfterEnd_;
  }

  // Forgets the chunks seen so far.
  void clear() {
    std::lock_guard hold(lock_);
    chunks_.clear();
  }

  AsyncEvent<> ended;

 private:
  const DataConsumption consumption_;
  mutable std::mutex lock_;
  std::vector<Chunk> chunks_;
  int endsOfFile_ = 0;
  bool dataAfterEnd_ = false;
};

}  // namespace vn::testing
