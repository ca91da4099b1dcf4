#include "VnVideoCore/Writers/HEVCSequenceParameterSet.h"

#include <vector>

namespace vn {
namespace {

// Bits most significant first over the payload with emulation-prevention bytes removed.
class BitReader {
 public:
  explicit BitReader(ByteView payload) {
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
      if (position_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }
  std::uint32_t ue() {
    int leadingZeros = 0;
    while (bits(1) == 0) {
      if (failed_ || ++leadingZeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + bits(leadingZeros));
  }
  bool failed() const { return failed_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<HEVCSequenceParameterSet> HEVCSequenceParameterSet::parse(ByteView nal) {
  if (nal.size() < 2 || ((nal[0] >> 1) & 0x3F) != 33) return std::nullopt;
  BitReader reader(nal.subspan(2));
  HEVCSequenceParameterSet sps;
  reader.bits(4);  // sps_video_parameter_set_id
  const std::uint32_t maxSubLayersMinus1 = reader.bits(3);
  reader.bits(1);  // temporal_id_nesting
  for (auto& byte : sps.profileTierLevel) byte = static_cast<std::uint8_t>(reader.bits(8));
  bool subLayerProfile[8] = {};
  bool subLayerLevel[8] = {};
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    subLayerProfile[i] = reader.bits(1) != 0;
    subLayerLevel[i] = reader.bits(1) != 0;
  }
  if (maxSubLayersMinus1 > 0) reader.bits(2 * (8 - static_cast<int>(maxSubLayersMinus1)));
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (subLayerProfile[i]) {
      for (int skip = 0; skip < 11; ++skip) reader.bits(8);
    }
    if (subLayerLevel[i]) reader.bits(8);
  }
  reader.ue();  // sps_seq_parameter_set_id
  sps.chromaFormat = reader.ue();
  if (sps.chromaFormat == 3) reader.bits(1);  // separate_colour_plane
  reader.ue();                                // width
  reader.ue();                                // height
  if (reader.bits(1) != 0) {                  // conformance window
    for (int edge = 0; edge < 4; ++edge) reader.ue();
  }
  sps.bitDepthLumaMinus8 = reader.ue();
  sps.bitDepthChromaMinus8 = reader.ue();
  if (reader.failed() || sps.chromaFormat > 3 || sps.bitDepthLumaMinus8 > 7 || sps.bitDepthChromaMinus8 > 7) {
    return std::nullopt;
  }
  return sps;
}

}  // namespace vn
