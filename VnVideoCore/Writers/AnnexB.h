// The byte-stream form of H.264 and HEVC: every NAL unit behind a 4-byte start code.
#pragma once

#include <array>
#include <cstdint>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn::AnnexB {

inline constexpr std::array<std::uint8_t, 4> kStartCode = {0x00, 0x00, 0x00, 0x01};

// A sample's access unit in this form: its NAL units, a key frame's behind the codec's parameter
// sets in index order (a set of 0 bytes is a start code alone). Rewrites the sample's own data
// as replaceLengthPrefixes does.
struct AccessUnit {
  Bytes bytes;
  bool keyFrame = false;
};
AccessUnit accessUnit(vnp::cm::SampleBuffer& sample, VideoStreamCodec codec);

// Rewrites the sample's own data, in place, from 4-byte big-endian length prefixes to start codes.
// A failure leaves the units before it rewritten.
void replaceLengthPrefixes(vnp::cm::SampleBuffer& sample);

}  // namespace vn::AnnexB
