// Uniform type identifiers of the image formats the image I/O reads and writes.
#pragma once

#include <string_view>

namespace vnp::uti {

inline constexpr std::string_view kUTTypePNG = "public.png";
inline constexpr std::string_view kUTTypeJPEG = "public.jpeg";
inline constexpr std::string_view kUTTypeTIFF = "public.tiff";

}  // namespace vnp::uti
