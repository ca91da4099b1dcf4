/*
 * Builds the upper-case codec name from the raw value text, one character at a time.
 */
#include "VnVideoCore/Commands/VideoStreamCodec.h"

#include <cctype>

namespace vn {

std::string codecName(VideoStreamCodec codec) {
  std::string name(rawValue(codec));
  // std::toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace vn
