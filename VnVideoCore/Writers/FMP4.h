// Box builders of the fragmented MP4 stream (ISO base media file format), big-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "vnp/cm/FormatDescription.h"

namespace vn::FMP4 {

inline constexpr std::uint32_t kTimescale = 90000;
inline constexpr const char* kChapterScheme = "urn:plinth:chapter";

Bytes ftypBox(VideoStreamCodec codec);
// Width and height must fit 16 bits.
Bytes moovBox(const vnp::cm::FormatDescription& description, VideoStreamCodec codec, std::uint16_t width,
              std::uint16_t height);
// The avcC or hvcC record: the description's own atom when it has one, else built from its
// parameter sets; none when neither gives one.
std::optional<Bytes> codecConfigurationRecord(const vnp::cm::FormatDescription& description, VideoStreamCodec codec);
// moof and the mdat header of a one-sample fragment.
Bytes fragmentHeader(std::uint32_t sequenceNumber, std::uint64_t baseDecodeTime, std::uint32_t duration,
                     std::uint32_t sampleSize, bool isKeyFrame);
// An event message carrying one chapter text.
Bytes emsgBox(std::uint64_t presentationTime90k, const std::string& text);

}  // namespace vn::FMP4
