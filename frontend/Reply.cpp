#include "frontend/Reply.h"

#include <cstdio>

namespace vn::frontend {

namespace {

void appendEscape(std::string& out, unsigned code) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", code);
  out += buffer;
}

}  // namespace

std::string escapedForReply(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    auto byte = static_cast<unsigned char>(text[index]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      appendEscape(out, byte);
    } else if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[index + 1]) <= 0x9F) {
      // A C1 control (next line among them), U+0080 to U+009F.
      appendEscape(out, static_cast<unsigned char>(text[index + 1]));
      ++index;
    } else if (byte == 0xE2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[index + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[index + 2]) == 0xA9)) {
      // Line separator U+2028 and paragraph separator U+2029.
      appendEscape(out, 0x2000 + (static_cast<unsigned char>(text[index + 2]) - 0x80));
      index += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string ackReply(std::int64_t id) { return "ack " + std::to_string(id); }

std::string errorReply(std::int64_t id, std::string_view word, std::string_view errorText) {
  return "error " + std::to_string(id) + " " + escapedForReply(word) + ": " + escapedForReply(errorText);
}

std::string unknownReply(std::int64_t id, std::string_view word) {
  return "error " + std::to_string(id) + " unknown " + escapedForReply(word);
}

}  // namespace vn::frontend
