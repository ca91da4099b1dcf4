// Reads bits most significant first from a NAL unit's payload with its emulation-prevention bytes
// removed. A read past the end, or an Exp-Golomb code too long to be one, throws UnreadableBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vnbase/bytes/UnreadableBytes.h"

namespace vnbase {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> payload) {
    int zeros = 0;
    for (std::uint8_t byte : payload) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }

  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= bytes_.size() * 8) throw UnreadableBytes("BitReader: read past the end");
      value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }
  void skip(int count) { bits(count); }
  // Exp-Golomb codes; anything longer than 32 bits is damage.
  std::uint32_t ue() {
    int leadingZeros = 0;
    while (bits(1) == 0) {
      if (++leadingZeros > 31) throw UnreadableBytes("BitReader: Exp-Golomb code longer than 32 bits");
    }
    return static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + bits(leadingZeros));
  }
  // Wider than the code, so the largest codes of damaged input stay representable.
  std::int64_t se() {
    std::int64_t code = ue();
    return (code & 1) != 0 ? (code + 1) / 2 : -(code / 2);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace vnbase
