/*
 * Reads an HEVC sequence parameter set bit by bit, just far enough to reach the bit depths. parse
 * checks the NAL unit type, skips the two header bytes and turns a failed read or an out-of-range
 * value into no result.
 */
#include "VnVideoCore/Writers/HEVCSequenceParameterSet.h"

#include "vnbase/bytes/BitReader.h"

namespace vn {
namespace {

// Fields have no offsets of their own, so even unwanted ones must be read in order to reach the
// next.
HEVCSequenceParameterSet read(vnbase::BitReader& reader) {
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
  // The flag pairs are padded to eight: with 2 sub-layers, 4 flag bits and 2 * (8 - 2) = 12
  // padding bits make 16.
  if (maxSubLayersMinus1 > 0) reader.bits(2 * (8 - static_cast<int>(maxSubLayersMinus1)));
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (subLayerProfile[i]) {
      // A sub-layer's profile takes 88 bits, its level 8.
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
  return sps;
}

}  // namespace

std::optional<HEVCSequenceParameterSet> HEVCSequenceParameterSet::parse(ByteView nal) {
  if (nal.size() < 2 || ((nal[0] >> 1) & 0x3F) != 33) return std::nullopt;
  try {
    vnbase::BitReader reader(nal.subspan(2));
    HEVCSequenceParameterSet sps = read(reader);
    // Keeps the values within the two and three bits they get in the configuration record.
    if (sps.chromaFormat > 3 || sps.bitDepthLumaMinus8 > 7 || sps.bitDepthChromaMinus8 > 7) return std::nullopt;
    return sps;
  } catch (const vnbase::UnreadableBytes&) {
    return std::nullopt;
  }
}

}  // namespace vn
