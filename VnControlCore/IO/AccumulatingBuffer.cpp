/*
 * Keeps received bytes in one vector under lock_, which the consuming subclass shares, so one
 * thread can append while another takes bytes out. After end of file new chunks are ignored, but
 * what is held can still be read or taken. The text methods first copy or take the bytes and
 * decode them once the lock is released.
 */
#include "VnControlCore/IO/AccumulatingBuffer.h"

#include <algorithm>
#include <stdexcept>

#include "VnControlCore/Text/UnicodeText.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

const std::uint8_t lineFeed[] = {0x0A};

}  // namespace

std::shared_ptr<AccumulatingBuffer> AccumulatingBuffer::withCapacity(std::ptrdiff_t capacity) {
  // The constructor reads 0 as unbounded, and a negative value would become a huge size, so both
  // are refused before the cast.
  if (capacity < 1) throw std::invalid_argument("An accumulating buffer's capacity must be at least 1 byte");
  return std::make_shared<AccumulatingBuffer>(static_cast<std::size_t>(capacity));
}

void AccumulatingBuffer::consumeData(ByteView data) {
  vnbase::MutexLock hold(lock_);
  if (finishedConsuming_.hasHappened()) return;
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  // With capacity 4, holding abc and receiving def makes abcdef; the oldest two bytes go and cdef
  // stays.
  if (capacity_ >= 1 && buffer_.size() > capacity_) {
    buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(capacity_));
  }
}

void AccumulatingBuffer::consumeEndOfFile() {
  vnbase::MutexLock hold(lock_);
  finishedConsuming_.happen();
}

Bytes AccumulatingBuffer::data() const {
  vnbase::MutexLock hold(lock_);
  return buffer_;
}

std::vector<std::string> AccumulatingBuffer::lines() const {
  std::optional<std::string> text = decodeUTF8(data());
  if (!text) return {};
  return splittingAtNewlines(*text);
}

std::string AccumulatingBuffer::description() const {
  vnbase::MutexLock hold(lock_);
  return "Accumulating Buffer " + std::to_string(buffer_.size()) + " Bytes";
}

Bytes ConsumableBuffer::consumeCurrentData() {
  vnbase::MutexLock hold(lock_);
  return std::exchange(buffer_, {});
}

std::optional<std::string> ConsumableBuffer::consumeCurrentString() { return decodeUTF8(consumeCurrentData()); }

std::optional<Bytes> ConsumableBuffer::consumeLength(std::size_t length) {
  vnbase::MutexLock hold(lock_);
  // A length of 0 succeeds with empty bytes, even on an empty buffer.
  if (buffer_.size() < length) return std::nullopt;
  Bytes taken(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
  return taken;
}

std::optional<Bytes> ConsumableBuffer::consumeUntil(ByteView terminator) {
  vnbase::MutexLock hold(lock_);
  // An empty terminator would be found everywhere and take nothing, for ever.
  if (buffer_.empty() || terminator.empty()) return std::nullopt;
  // The search starts at the front each time, so a terminator split over two chunks is found once
  // the second has arrived.
  auto found = std::search(buffer_.begin(), buffer_.end(), terminator.begin(), terminator.end());
  if (found == buffer_.end()) return std::nullopt;
  // From a;b;c with terminator ; this takes a and leaves b;c. A terminator at the very front gives
  // empty bytes, not absence.
  Bytes taken(buffer_.begin(), found);
  buffer_.erase(buffer_.begin(), found + static_cast<std::ptrdiff_t>(terminator.size()));
  return taken;
}

std::optional<Bytes> ConsumableBuffer::consumeLineData() { return consumeUntil(lineFeed); }

std::optional<std::string> ConsumableBuffer::consumeLineString() {
  std::optional<Bytes> line = consumeLineData();
  // Without a line feed the partial line stays in the buffer for a later call.
  if (!line) return std::nullopt;
  return decodeUTF8(*line);
}

std::string ConsumableBuffer::description() const {
  vnbase::MutexLock hold(lock_);
  return "Consumable Buffer " + std::to_string(buffer_.size()) + " Bytes";
}

}  // namespace vn
