/*
 * Escapes text into a JSON string one byte at a time, which suits UTF-8 because the bytes of a
 * multi-byte character are all 0x80 or above and so are copied as they are.
 */
#include "VnControlCore/Text/JSONString.h"

namespace vn {

void appendJSONString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char byte : text) {
    // Where char is signed, 0xC3 would compare as negative, pass the test below 0x20 and be
    // escaped as a control character.
    const unsigned char c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // Two hex digits are enough below 0x20: 0x1B gives 1 and b after the fixed zeros.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += byte;
        }
    }
  }
  out += '"';
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

}  // namespace vn
