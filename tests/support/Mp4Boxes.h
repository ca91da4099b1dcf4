// Walks the boxes of an ISO base media (MP4/QuickTime) file held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vn::testing {

inline std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline std::uint64_t be64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

struct Mp4Box {
  std::string type;
  std::size_t offset;  // of the header
  std::size_t size;
  std::size_t body() const { return offset + 8; }
  std::size_t end() const { return offset + size; }
};

// The boxes laid end to end in [start, end); stops at the first one that does not fit.
inline std::vector<Mp4Box> mp4Boxes(const std::vector<std::uint8_t>& b, std::size_t start = 0,
                                    std::size_t end = SIZE_MAX) {
  end = std::min(end, b.size());
  std::vector<Mp4Box> out;
  while (start + 8 <= end) {
    std::uint32_t size = be32(b, start);
    if (size < 8 || start + size > end) break;
    out.push_back({std::string(b.begin() + start + 4, b.begin() + start + 8), start, size});
    start += size;
  }
  return out;
}

inline std::vector<std::string> mp4Types(const std::vector<Mp4Box>& list) {
  std::vector<std::string> out;
  for (const auto& box : list) out.push_back(box.type);
  return out;
}

// The first box of `type` among the children of `parent` after `skip` bytes of its body.
inline std::optional<Mp4Box> mp4Child(const std::vector<std::uint8_t>& b, const Mp4Box& parent, const std::string& type,
                                      std::size_t skip = 0) {
  for (const auto& box : mp4Boxes(b, parent.body() + skip, parent.end())) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// The box at a path of container types from the top level, each child searched after `skip`
// bytes of its parent's body.
inline std::optional<Mp4Box> mp4Find(const std::vector<std::uint8_t>& b,
                                     const std::vector<std::pair<std::string, std::size_t>>& path) {
  std::optional<Mp4Box> found = Mp4Box{"", SIZE_MAX - 8, 0};
  std::size_t start = 0, end = b.size();
  for (const auto& [type, skip] : path) {
    std::optional<Mp4Box> next;
    for (const auto& box : mp4Boxes(b, start, end)) {
      if (box.type == type) {
        next = box;
        break;
      }
    }
    if (!next) return std::nullopt;
    found = next;
    start = found->body() + skip;
    end = found->end();
  }
  return found;
}

}  // namespace vn::testing
