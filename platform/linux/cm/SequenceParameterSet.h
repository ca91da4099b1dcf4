// The picture size of an H.264 or HEVC sequence parameter set (a NAL unit with its header).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vnp/cm/FormatDescription.h"

namespace vnp::cm::detail {

std::optional<VideoDimensions> h264PictureSize(const std::vector<std::uint8_t>& sps);
std::optional<VideoDimensions> hevcPictureSize(const std::vector<std::uint8_t>& sps);

}  // namespace vnp::cm::detail
