/*
 * Formats the screen's size and scale as text.
 */
#include "VnControlCore/Management/TargetScreenInfo.h"

#include <cstdio>

namespace vn {

std::string TargetScreenInfo::description() const {
  // The widest values, two 20-digit sizes and a 39-digit scale with sign and decimals, need 112
  // characters, so nothing is cut off.
  char text[128];
  std::snprintf(text, sizeof text, "Screen Pixels %lu,%lu | Scale %fX", static_cast<unsigned long>(widthPixels),
                static_cast<unsigned long>(heightPixels), static_cast<double>(scale));
  return text;
}

}  // namespace vn
