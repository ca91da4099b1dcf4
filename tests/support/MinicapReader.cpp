/*
 * Gathers stream bytes in a pending buffer and cuts them into a banner and then whole frames,
 * leaving an unfinished tail for the next feed. Once a frame length is malformed, later input is
 * ignored.
 */
#include "tests/support/MinicapReader.h"

namespace vn::testing {

namespace {

constexpr std::size_t kBannerSize = 24;
constexpr std::uint32_t kLargestFrame = 64u << 20;

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  // The top byte is widened first, because shifting it as an int could reach the sign bit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
}

}  // namespace

void MinicapReader::feed(std::span<const std::uint8_t> bytes) {
  if (malformed_) return;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  if (!banner_) {
    if (pending_.size() < kBannerSize) return;
    const std::uint8_t* b = pending_.data();
    banner_ = MinicapBanner{b[0],
                            b[1],
                            littleEndian32(b + 2),
                            littleEndian32(b + 6),
                            littleEndian32(b + 10),
                            littleEndian32(b + 14),
                            littleEndian32(b + 18),
                            b[22],
                            b[23]};
    at = kBannerSize;
  }
  while (pending_.size() - at >= 4) {
    const std::uint32_t length = littleEndian32(pending_.data() + at);
    if (length == 0 || length > kLargestFrame) {
      malformed_ = true;
      break;
    }
    // The length stays pending with its partial frame and is read again next time: for length 5
    // with 3 bytes arrived, 7 bytes wait.
    if (pending_.size() - at - 4 < length) break;
    const auto start = pending_.begin() + static_cast<std::ptrdiff_t>(at + 4);
    frames_.emplace_back(start, start + length);
    at += 4 + length;
  }
  // Erased once per feed, not per frame, to avoid repeated shifting.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace vn::testing
