// Boxes of the ISO base media file format (mp4, mov): a 32-bit size, known only at the box's end,
// then a four-character type. beginBox reserves the size and returns where the box starts; endBox
// fills it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vnbase/bytes/ByteWriter.h"

namespace vnbase {

inline std::size_t beginBox(ByteWriter& out, std::string_view type) {
  const std::size_t start = out.reserve(4);
  out.text(type.substr(0, 4));
  return start;
}

inline std::size_t beginFullBox(ByteWriter& out, std::string_view type, std::uint8_t version, std::uint32_t flags) {
  const std::size_t start = beginBox(out, type);
  out.bigEndian32((std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
  return start;
}

inline void endBox(ByteWriter& out, std::size_t start) { out.patchBigEndian(start, out.size() - start, 4); }

// The identity transform of a movie or track header.
inline void unityMatrix(ByteWriter& out) {
  for (std::uint32_t value : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) out.bigEndian32(value);
}

// A track header without times or volume, with the identity transform. `flags` tell whether the track is
// enabled and in the movie; a track that shows nothing has no width or height.
inline void trackHeader(ByteWriter& out, std::uint32_t flags, std::uint32_t trackId, std::uint32_t duration,
                        std::uint16_t width = 0, std::uint16_t height = 0) {
  const std::size_t start = beginFullBox(out, "tkhd", 0, flags);
  out.bigEndian32(0);  // creation time
  out.bigEndian32(0);  // modification time
  out.bigEndian32(trackId);
  out.bigEndian32(0);
  out.bigEndian32(duration);
  out.fill(8);
  out.bigEndian16(0);  // layer
  out.bigEndian16(0);  // alternate group
  out.bigEndian16(0);  // volume
  out.bigEndian16(0);
  unityMatrix(out);
  out.bigEndian32(std::uint32_t{width} << 16);
  out.bigEndian32(std::uint32_t{height} << 16);
  endBox(out, start);
}

}  // namespace vnbase
