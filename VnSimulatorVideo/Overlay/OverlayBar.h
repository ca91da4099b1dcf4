// The status bars a renderer draws above and below the screen, by position ("top", "bottom").
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

// What a bar shows: a given text, the position's statistics text, or no bar at all.
struct BarContent {
  enum class Case { text, stats, hidden };
  Case kind = Case::hidden;
  std::string text;  // for `text`

  static BarContent showing(std::string text) { return {Case::text, std::move(text)}; }
  static BarContent stats() { return {Case::stats, {}}; }
  static BarContent hidden() { return {Case::hidden, {}}; }
  bool operator==(const BarContent&) const = default;
};

// An opaque bar, or one at 70% over the picture. Whether the video makes room for a bar is the
// session's choice; here it only sets the opacity.
enum class BarMode { pad, overlay };

template <>
struct TextSet<BarMode> {
  static constexpr std::array<std::string_view, 2> texts{"pad", "overlay"};
};

}  // namespace vn
