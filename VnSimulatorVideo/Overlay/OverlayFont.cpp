/*
 * Reads the size after the last space, so the name itself may contain spaces; blank text gives the
 * default font.
 */
#include "VnSimulatorVideo/Overlay/OverlayFont.h"

#include <charconv>

namespace vn {

OverlayFont OverlayFont::parse(std::string_view fontText) {
  constexpr std::string_view blanks = " \t";
  const auto first = fontText.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {std::string(defaultName), defaultSize};
  const std::string_view trimmed = fontText.substr(first, fontText.find_last_not_of(blanks) - first + 1);

  const auto space = trimmed.rfind(' ');
  if (space != std::string_view::npos) {
    const std::string_view sizeText = trimmed.substr(space + 1);
    double size = 0;
    const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    // The whole tail must be a number: "Monaco 12" gives size 12, while "Monaco 12pt" stays a name
    // at the default size.
    if (error == std::errc() && end == sizeText.data() + sizeText.size() && size > 0) {
      return {std::string(trimmed.substr(0, space)), size};
    }
  }
  return {std::string(trimmed), defaultSize};
}

}  // namespace vn
