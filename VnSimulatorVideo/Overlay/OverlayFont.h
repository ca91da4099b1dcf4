// A label's font as a controlling program writes it: a name, a space and a size in points
// ("Helvetica Neue 20"). Anything that does not end in a size above 0 is all name, at size 8.
#pragma once

#include <string>
#include <string_view>

namespace vn {

struct OverlayFont {
  std::string name;
  double size = 8;

  static constexpr std::string_view defaultName = "Monaco";
  static constexpr double defaultSize = 8;

  static OverlayFont parse(std::string_view fontText);
  bool operator==(const OverlayFont&) const = default;
};

}  // namespace vn
