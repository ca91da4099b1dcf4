// The compressed-video codecs and the byte framings a stream can carry them in.
#pragma once

#include <optional>
#include <string_view>

namespace vn {

enum class VideoStreamCodec { h264, hevc };

enum class VideoStreamTransport { annexB, mpegts, fmp4 };

// "h264", "hevc".
std::string_view rawValue(VideoStreamCodec codec);
// "annex-b", "mpegts", "fmp4".
std::string_view rawValue(VideoStreamTransport transport);
// The case whose raw value equals the text exactly, else none.
std::optional<VideoStreamCodec> videoStreamCodec(std::string_view rawValue);
std::optional<VideoStreamTransport> videoStreamTransport(std::string_view rawValue);

}  // namespace vn
