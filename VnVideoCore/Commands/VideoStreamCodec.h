// The compressed-video codecs and the byte framings a stream can carry them in.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

enum class VideoStreamCodec { h264, hevc };

enum class VideoStreamTransport { annexB, mpegts, fmp4 };

template <>
struct TextSet<VideoStreamCodec> {
  static constexpr std::array<std::string_view, 2> texts{"h264", "hevc"};
};

template <>
struct TextSet<VideoStreamTransport> {
  static constexpr std::array<std::string_view, 3> texts{"annex-b", "mpegts", "fmp4"};
};

// The codec's name in messages: its raw value in capitals ("H264", "HEVC").
std::string codecName(VideoStreamCodec codec);

}  // namespace vn
