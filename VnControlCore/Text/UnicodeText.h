// UTF-8 decoding and the Unicode character sets that text handling across the library relies on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vn {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

// The bytes as text when they are valid UTF-8, else absent.
std::optional<std::string> decodeUTF8(std::span<const std::uint8_t> bytes);

// The bytes as text, each ill-formed sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes);

// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separator.
bool isNewline(char32_t character);

// The newlines, tab and the space separators of Unicode.
bool isWhitespaceOrNewline(char32_t character);

// The text without the characters of the set at either end; characters inside stay. An ill-formed
// byte is not part of any set.
std::string trimming(std::string_view text, bool (*inSet)(char32_t));
inline std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimming(text, isWhitespaceOrNewline);
}
inline std::string trimmingNewlines(std::string_view text) { return trimming(text, isNewline); }

// The pieces between newline characters, each newline separating on its own: "a\r\nb" gives "a",
// "" and "b"; a final newline gives a final empty piece; an empty text gives one empty piece.
std::vector<std::string> splittingAtNewlines(std::string_view text);

// The pieces between characters of the set, empty pieces included: "17..2" split at punctuation
// gives "17", "" and "2".
std::vector<std::string> splitting(std::string_view text, bool (*inSet)(char32_t));

// The user-perceived characters (extended grapheme clusters) of valid UTF-8 text, in order: "e"
// with a combining accent, carriage return with line feed and emoji sequences are one each.
std::vector<std::string_view> graphemeClusters(std::string_view text);
// The same characters handed to `visit` one at a time, until it answers false; for long texts.
void forEachGraphemeCluster(std::string_view text, const std::function<bool(std::string_view)>& visit);
// The number of those characters, counting no further than `limit`: min(count, limit), reading
// the text only as far as needed.
std::size_t graphemeClusterCount(std::string_view text, std::size_t limit);

// The canonical decomposition (NFD) of the text: canonically equivalent texts, such as a
// precomposed "é" and "e" with a combining accent, have equal decompositions. Text that is not
// valid UTF-8 comes back unchanged.
std::string canonicalDecomposition(std::string_view text);

// The first character of the text, absent when the text is empty or begins with an ill-formed byte.
std::optional<char32_t> firstCharacter(std::string_view text);

}  // namespace vn
