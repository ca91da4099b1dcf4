/*
 * Turns outside text into a single printable line and writes it to standard error. The escaper
 * walks the text one UTF-8 character at a time, copying or escaping each.
 */
#include "vnbase/io/ErrorLine.h"

#include <unistd.h>
#include <utf8proc.h>

#include <cstdio>

#include "vnbase/io/IO.h"

namespace vnbase {

namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

bool showsAsItself(utf8proc_int32_t character) {
  switch (utf8proc_category(character)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string escapedLine(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t character = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &character);
    if (length <= 0) {
      // Only this one byte is consumed, so decoding resumes at the next; the advance at the loop's
      // end is for decoded characters.
      appendEscape(out, "\\x%02X", bytes[at++]);
    } else if (character == '\n') {
      out += "\\n";
    } else if (character == '\r') {
      out += "\\r";
    } else if (showsAsItself(character)) {
      out.append(text.substr(at, static_cast<std::size_t>(length)));
    } else if (character <= 0xFFFF) {
      appendEscape(out, "\\u%04X", static_cast<unsigned>(character));
    } else {
      const auto beyond = static_cast<unsigned>(character - 0x10000);
      appendEscape(out, "\\u%04X", 0xD800 + (beyond >> 10));
      appendEscape(out, "\\u%04X", 0xDC00 + (beyond & 0x3FF));
    }
    if (length > 0) at += static_cast<std::size_t>(length);
  }
  return out;
}

int writeErrorLine(std::string_view text) {
  std::string line = escapedLine(text);
  // Added after escaping, or it would come out as the text \n.
  line += '\n';
  return writeCompletelyWithoutBrokenPipeSignal(STDERR_FILENO, line.data(), line.size());
}

}  // namespace vnbase
