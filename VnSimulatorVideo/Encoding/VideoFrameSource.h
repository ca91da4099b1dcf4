// The geometry a frame pusher is built for: upright width and height and the pixel format.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vn {

struct VideoFrameSource {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t pixelFormat = 0;

  bool operator==(const VideoFrameSource&) const = default;
  // "1170x2532 BGRA"
  std::string description() const;
};

}  // namespace vn

template <>
struct std::hash<vn::VideoFrameSource> {
  std::size_t operator()(const vn::VideoFrameSource& source) const noexcept;
};
