/*
 * Reads the code from its high byte down, so 0x42475241 gives "BGRA"; a single unprintable byte
 * drops the text so far and returns the whole code in hexadecimal.
 */
#include "VnControlCore/Text/FourCharCode.h"

#include <cstdio>

namespace vn {

std::string fourCharCodeString(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto byte = static_cast<unsigned char>((code >> shift) & 0xff);
    if (byte < 32 || byte > 126) {
      char hex[11];
      std::snprintf(hex, sizeof hex, "0x%08x", code);
      return hex;
    }
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

}  // namespace vn
