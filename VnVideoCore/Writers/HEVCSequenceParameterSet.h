// What an HEVC configuration record repeats of the sequence parameter set: the general profile,
// tier and level, the chroma format and the bit depths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

struct HEVCSequenceParameterSet {
  // profile space, tier and profile (1 byte), compatibility flags (4), constraint flags (6), level (1).
  std::array<std::uint8_t, 12> profileTierLevel{};
  std::uint32_t chromaFormat = 0;
  std::uint32_t bitDepthLumaMinus8 = 0;
  std::uint32_t bitDepthChromaMinus8 = 0;

  // Parses a whole SPS NAL unit (header included); none when it is not one or is cut short.
  static std::optional<HEVCSequenceParameterSet> parse(ByteView nal);
};

}  // namespace vn
