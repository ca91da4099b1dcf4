// Reads a minicap stream as a viewer does: a 24-byte banner, then frames, each a 32-bit
// little-endian length followed by that many JPEG bytes. The bytes may arrive in any split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vn::testing {

struct MinicapBanner {
  std::uint8_t version = 0;
  std::uint8_t size = 0;
  std::uint32_t pid = 0;
  std::uint32_t realWidth = 0;
  std::uint32_t realHeight = 0;
  std::uint32_t virtualWidth = 0;
  std::uint32_t virtualHeight = 0;
  std::uint8_t orientation = 0;
  std::uint8_t quirks = 0;
};

class MinicapReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);

  // Absent until all 24 bytes of the banner arrived.
  std::optional<MinicapBanner> banner() const { return banner_; }
  // The frames kept: all since the last forgetFrames().
  const std::vector<std::vector<std::uint8_t>>& frames() const { return frames_; }
  // Every frame read, forgotten ones included; a frame's index counts them all.
  std::size_t frameCount() const { return forgotten_ + frames_.size(); }
  const std::vector<std::uint8_t>& frame(std::size_t index) const { return frames_.at(index - forgotten_); }
  // Lets the bytes of the frames read so far go, for readers of long streams.
  void forgetFrames() {
    forgotten_ += frames_.size();
    frames_.clear();
  }
  // A frame length of 0 or above 64 MiB: no viewer could find the next frame after it.
  bool malformed() const { return malformed_; }
  // Bytes of a frame (or banner) that has not arrived whole; a stream that ended here was cut.
  std::size_t pendingBytes() const { return pending_.size(); }

 private:
  std::vector<std::uint8_t> pending_;
  std::optional<MinicapBanner> banner_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::size_t forgotten_ = 0;
  bool malformed_ = false;
};

}  // namespace vn::testing
