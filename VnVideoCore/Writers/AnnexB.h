// The byte-stream form of H.264 and HEVC: every NAL unit behind a 4-byte start code.
#pragma once

#include <array>
#include <cstdint>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn::AnnexB {

inline constexpr std::array<std::uint8_t, 4> kStartCode = {0x00, 0x00, 0x00, 0x01};

// Appends the codec's parameter sets of the description in index order, each behind a start
// code, as a key frame carries them in this form (a set of 0 bytes is a start code alone).
void appendParameterSets(const vnp::cm::FormatDescription& description, VideoStreamCodec codec, Bytes& out);

// Rewrites the sample's own data, in place, from 4-byte big-endian length prefixes to start codes.
// A failure leaves the units before it rewritten.
void replaceLengthPrefixes(vnp::cm::SampleBuffer& sample);

}  // namespace vn::AnnexB
