#include "SequenceParameterSet.h"

#include <cstddef>

namespace vnp::cm::detail {
namespace {

// Reads bits most significant first from a NAL unit's payload with its emulation-prevention bytes
// removed. Reading past the end marks the reader failed instead of throwing.
class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& nal, std::size_t headerLength) {
    int zeros = 0;
    for (std::size_t i = headerLength; i < nal.size(); ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(nal[i]);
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
  void skip(int count) { bits(count); }
  // Exp-Golomb codes; anything longer than 32 bits is damage.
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
  // Wider than the code, so the largest codes of damaged input stay representable.
  std::int64_t se() {
    std::int64_t code = ue();
    return (code & 1) != 0 ? (code + 1) / 2 : -(code / 2);
  }
  bool failed() const { return failed_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

void skipScalingList(BitReader& reader, int size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int j = 0; j < size && !reader.failed(); ++j) {
    if (next != 0) next = ((last + reader.se()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

std::optional<VideoDimensions> checkedSize(const BitReader& reader, std::int64_t width, std::int64_t height) {
  if (reader.failed() || width <= 0 || height <= 0 || width > 65535 || height > 65535) return std::nullopt;
  return VideoDimensions{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

}  // namespace

std::optional<VideoDimensions> h264PictureSize(const std::vector<std::uint8_t>& sps) {
  if (sps.empty() || (sps[0] & 0x1F) != 7) return std::nullopt;
  BitReader reader(sps, 1);
  std::uint32_t profile = reader.bits(8);
  reader.skip(16);  // constraint flags, level
  reader.ue();      // seq_parameter_set_id
  std::uint32_t chromaFormat = 1;
  bool separateColourPlanes = false;
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      chromaFormat = reader.ue();
      if (chromaFormat == 3) separateColourPlanes = reader.bits(1) != 0;
      reader.ue();     // bit depth luma
      reader.ue();     // bit depth chroma
      reader.skip(1);  // qpprime_y_zero_transform_bypass
      if (reader.bits(1) != 0) {
        for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && !reader.failed(); ++i) {
          if (reader.bits(1) != 0) skipScalingList(reader, i < 6 ? 16 : 64);
        }
      }
      break;
    default:
      break;
  }
  reader.ue();  // log2_max_frame_num_minus4
  std::uint32_t pocType = reader.ue();
  if (pocType == 0) {
    reader.ue();
  } else if (pocType == 1) {
    reader.skip(1);
    reader.se();
    reader.se();
    std::uint32_t cycle = reader.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && !reader.failed(); ++i) reader.se();
  }
  reader.ue();     // max_num_ref_frames
  reader.skip(1);  // gaps_in_frame_num_value_allowed
  std::int64_t widthInMacroblocks = std::int64_t{reader.ue()} + 1;
  std::int64_t heightInMapUnits = std::int64_t{reader.ue()} + 1;
  bool frameMbsOnly = reader.bits(1) != 0;
  if (!frameMbsOnly) reader.skip(1);
  reader.skip(1);  // direct_8x8_inference
  std::int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (reader.bits(1) != 0) {
    cropLeft = reader.ue();
    cropRight = reader.ue();
    cropTop = reader.ue();
    cropBottom = reader.ue();
  }
  std::uint32_t arrayType = separateColourPlanes ? 0 : chromaFormat;
  std::int64_t cropUnitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  std::int64_t cropUnitY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  std::int64_t width = widthInMacroblocks * 16 - cropUnitX * (cropLeft + cropRight);
  std::int64_t height = (frameMbsOnly ? 1 : 2) * heightInMapUnits * 16 - cropUnitY * (cropTop + cropBottom);
  return checkedSize(reader, width, height);
}

std::optional<VideoDimensions> hevcPictureSize(const std::vector<std::uint8_t>& sps) {
  if (sps.size() < 2 || ((sps[0] >> 1) & 0x3F) != 33) return std::nullopt;
  BitReader reader(sps, 2);
  reader.skip(4);  // sps_video_parameter_set_id
  std::uint32_t maxSubLayersMinus1 = reader.bits(3);
  reader.skip(1);   // temporal_id_nesting
  reader.skip(96);  // general profile, tier and level
  bool subLayerProfile[8] = {};
  bool subLayerLevel[8] = {};
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    subLayerProfile[i] = reader.bits(1) != 0;
    subLayerLevel[i] = reader.bits(1) != 0;
  }
  if (maxSubLayersMinus1 > 0) reader.skip(2 * (8 - static_cast<int>(maxSubLayersMinus1)));
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (subLayerProfile[i]) reader.skip(88);
    if (subLayerLevel[i]) reader.skip(8);
  }
  reader.ue();  // sps_seq_parameter_set_id
  std::uint32_t chromaFormat = reader.ue();
  if (chromaFormat == 3) reader.skip(1);  // separate_colour_plane
  std::int64_t width = reader.ue();
  std::int64_t height = reader.ue();
  if (reader.bits(1) != 0) {
    std::int64_t subWidth = (chromaFormat == 1 || chromaFormat == 2) ? 2 : 1;
    std::int64_t subHeight = chromaFormat == 1 ? 2 : 1;
    std::int64_t left = reader.ue(), right = reader.ue(), top = reader.ue(), bottom = reader.ue();
    width -= subWidth * (left + right);
    height -= subHeight * (top + bottom);
  }
  return checkedSize(reader, width, height);
}

}  // namespace vnp::cm::detail
