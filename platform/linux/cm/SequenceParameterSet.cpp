/*
 * Works out the picture size in pixels from H.264 and HEVC sequence parameter sets. Each public
 * function checks the NAL unit type, drops the header and lets pictureSize run the matching field
 * reader. The fields have variable length and no index, so everything ahead of the size must be
 * consumed in exact bitstream order, even when its value is unused. Both readers subtract the
 * cropping and end in checkedSize.
 */
#include "SequenceParameterSet.h"

#include <cstddef>
#include <span>

#include "vnbase/bytes/BitReader.h"

namespace vnp::cm::detail {
namespace {

// The values are dropped, but they must be tracked because a zero ends the coded deltas. From the
// start value 8, a first delta of -8 makes next 0, and the remaining entries read no bits.
void skipScalingList(vnbase::BitReader& reader, int size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int j = 0; j < size; ++j) {
    // In C++ the remainder of a negative number is negative, so 256 is added and the remainder
    // taken again: 8 with delta -10 gives -2, then 254.
    if (next != 0) next = ((last + reader.se()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Takes 64-bit values so that cropping larger than the picture arrives as a negative number and is
// refused instead of wrapping.
std::optional<VideoDimensions> checkedSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return std::nullopt;
  return VideoDimensions{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

std::optional<VideoDimensions> readH264Size(vnbase::BitReader& reader) {
  std::uint32_t profile = reader.bits(8);
  reader.skip(16);  // constraint flags, level
  reader.ue();      // seq_parameter_set_id
  // Profiles without the fields below are 4:2:0, which is format 1.
  std::uint32_t chromaFormat = 1;
  bool separateColourPlanes = false;
  // Only these profiles carry the chroma format, bit depths and scaling lists. Reading them for
  // another profile, or missing one here, would shift every later field.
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
        // There are 8 lists, or 12 for 4:4:4. The first six are 4x4 with 16 entries and the rest
        // 8x8 with 64.
        for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i) {
          if (reader.bits(1) != 0) skipScalingList(reader, i < 6 ? 16 : 64);
        }
      }
      break;
    default:
      break;
  }
  reader.ue();  // log2_max_frame_num_minus4
  // The picture order type decides which fields follow: one for type 0, a group with a counted
  // list for type 1, none for type 2.
  std::uint32_t pocType = reader.ue();
  if (pocType == 0) {
    reader.ue();
  } else if (pocType == 1) {
    reader.skip(1);
    reader.se();
    reader.se();
    std::uint32_t cycle = reader.ue();
    // The standard allows at most 255 entries, and the check also bounds the loop for damaged
    // data.
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle; ++i) reader.se();
  }
  reader.ue();     // max_num_ref_frames
  reader.skip(1);  // gaps_in_frame_num_value_allowed
  // Widened before adding 1, so the largest 32-bit value cannot wrap to zero.
  std::int64_t widthInMacroblocks = std::int64_t{reader.ue()} + 1;
  std::int64_t heightInMapUnits = std::int64_t{reader.ue()} + 1;
  bool frameMbsOnly = reader.bits(1) != 0;
  // The extra bit, for adaptive frame and field coding, is present only when field coding is
  // possible.
  if (!frameMbsOnly) reader.skip(1);
  reader.skip(1);  // direct_8x8_inference
  std::int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (reader.bits(1) != 0) {
    cropLeft = reader.ue();
    cropRight = reader.ue();
    cropTop = reader.ue();
    cropBottom = reader.ue();
  }
  // Separately coded planes are cropped like monochrome, in single samples.
  std::uint32_t arrayType = separateColourPlanes ? 0 : chromaFormat;
  std::int64_t cropUnitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  std::int64_t cropUnitY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  std::int64_t width = widthInMacroblocks * 16 - cropUnitX * (cropLeft + cropRight);
  // Without frame-only coding a map unit covers two macroblock rows, so height and crop unit
  // double. For 1080 lines in 4:2:0, 68 units give 1088 less 2 * 4; with field coding, 34 units
  // give 1088 less 4 * 2.
  std::int64_t height = (frameMbsOnly ? 1 : 2) * heightInMapUnits * 16 - cropUnitY * (cropTop + cropBottom);
  return checkedSize(width, height);
}

std::optional<VideoDimensions> readHevcSize(vnbase::BitReader& reader) {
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
  // When sub-layers exist, the flag pairs are padded to eight slots. A value of 2 reads 4 bits
  // above and skips 12 here, 16 in all.
  if (maxSubLayersMinus1 > 0) reader.skip(2 * (8 - static_cast<int>(maxSubLayersMinus1)));
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    // A sub-layer's profile takes 88 bits and its level 8, each present only if its flag was set.
    if (subLayerProfile[i]) reader.skip(88);
    if (subLayerLevel[i]) reader.skip(8);
  }
  reader.ue();  // sps_seq_parameter_set_id
  std::uint32_t chromaFormat = reader.ue();
  if (chromaFormat == 3) reader.skip(1);  // separate_colour_plane
  // Unlike H.264, the size is coded directly in luma samples, while the cropping below is in
  // chroma units: 1088 lines in 4:2:0 with a bottom offset of 4 give 1080.
  std::int64_t width = reader.ue();
  std::int64_t height = reader.ue();
  if (reader.bits(1) != 0) {
    std::int64_t subWidth = (chromaFormat == 1 || chromaFormat == 2) ? 2 : 1;
    std::int64_t subHeight = chromaFormat == 1 ? 2 : 1;
    // Declarators are initialized from left to right, so the reads follow the bitstream order.
    std::int64_t left = reader.ue(), right = reader.ue(), top = reader.ue(), bottom = reader.ue();
    width -= subWidth * (left + right);
    height -= subHeight * (top + bottom);
  }
  return checkedSize(width, height);
}

// Cut short or damaged, a parameter set has no size.
std::optional<VideoDimensions> pictureSize(std::span<const std::uint8_t> payload,
                                           std::optional<VideoDimensions> (*read)(vnbase::BitReader&)) {
  // The field readers make no length checks of their own; they rely on this catch to turn a failed
  // read into an empty result.
  try {
    vnbase::BitReader reader(payload);
    return read(reader);
  } catch (const vnbase::UnreadableBytes&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<VideoDimensions> h264PictureSize(const std::vector<std::uint8_t>& sps) {
  if (sps.empty() || (sps[0] & 0x1F) != 7) return std::nullopt;
  // H.264 has a one-byte NAL unit header before the payload.
  return pictureSize(std::span(sps).subspan(1), readH264Size);
}

std::optional<VideoDimensions> hevcPictureSize(const std::vector<std::uint8_t>& sps) {
  // The HEVC header is two bytes long, so both must be there before they are cut off.
  if (sps.size() < 2 || ((sps[0] >> 1) & 0x3F) != 33) return std::nullopt;
  return pictureSize(std::span(sps).subspan(2), readHevcSize);
}

}  // namespace vnp::cm::detail
