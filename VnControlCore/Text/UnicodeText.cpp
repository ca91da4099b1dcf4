/*
 * Reads UTF-8 through one decoder, decodeAt, which gives a character's length or the number of
 * bytes of an ill-formed start to skip. Validation, lossy decoding, splitting and the cluster walk
 * move forward by that length, so they agree on where characters begin, and as it is at least 1
 * they cannot stall. Grapheme breaks and canonical decomposition come from utf8proc. The views
 * that graphemeClusters returns point into the caller's text, which must outlive them.
 */
#include "VnControlCore/Text/UnicodeText.h"

#include <utf8proc.h>

#include <cstdlib>

namespace vn {

namespace {

// Failure shows in valid, not in character: an ill-formed start gives character 0, but so does a
// real U+0000.
struct Decoded {
  char32_t character;
  // The well-formed sequence's length, or that of the longest ill-formed start (at least 1).
  std::size_t length;
  bool valid;
};

// Decodes the character at the start of a non-empty byte range.
Decoded decodeAt(const unsigned char* bytes, std::size_t count) {
  unsigned char first = bytes[0];
  if (first < 0x80) return {first, 1, true};
  std::size_t following = 0;
  char32_t character = 0;
  // Bounds of the second byte; they exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could start only overlong forms, so as
  // first bytes they fall to the last branch.
  if (first >= 0xC2 && first <= 0xDF) {
    following = 1;
    character = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    following = 2;
    character = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    following = 3;
    character = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t index = 1; index <= following; ++index) {
    // The length counts the bytes accepted before the failure: E2 82 41 gives 2, so 41 is then
    // decoded on its own as a letter. A sequence cut off by the end of the range fails in the same
    // way.
    if (index >= count || bytes[index] < low || bytes[index] > high) return {0, index, false};
    // Each following byte adds six bits: C3 A9 starts with 3, and 3 << 6 joined with 0x29 gives
    // U+00E9.
    character = (character << 6) | (bytes[index] & 0x3F);
    // The narrowed bounds concern the second byte alone; the later ones may take the full
    // continuation range.
    low = 0x80;
    high = 0xBF;
  }
  return {character, following + 1, true};
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    Decoded decoded = decodeAt(bytesOf(bytes) + offset, bytes.size() - offset);
    if (!decoded.valid) return false;
    offset += decoded.length;
  }
  return true;
}

std::optional<std::string> decodeUTF8(std::span<const std::uint8_t> bytes) {
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!isValidUTF8(text)) return std::nullopt;
  return text;
}

std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Only a starting size: a single bad byte becomes three bytes of U+FFFD, so the result can
  // outgrow it.
  text.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    Decoded decoded = decodeAt(bytes.data() + offset, bytes.size() - offset);
    if (decoded.valid) {
      text.append(reinterpret_cast<const char*>(bytes.data()) + offset, decoded.length);
    } else {
      text += "\xEF\xBF\xBD";
    }
    offset += decoded.length;
  }
  return text;
}

bool isNewline(char32_t character) {
  return (character >= 0x0A && character <= 0x0D) || character == 0x85 || character == 0x2028 || character == 0x2029;
}

bool isWhitespaceOrNewline(char32_t character) {
  if (isNewline(character)) return true;
  switch (character) {
    case 0x09:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before the zero width space U+200B, which therefore does not count as white
      // space.
      return character >= 0x2000 && character <= 0x200A;
  }
}

// Trims the front by decoding forwards, then the back by finding where the last character begins
// and decoding it from there. The backward search stops at start, so text made only of set
// characters gives an empty string.
std::string trimming(std::string_view text, bool (*inSet)(char32_t)) {
  std::size_t start = 0;
  while (start < text.size()) {
    Decoded decoded = decodeAt(bytesOf(text) + start, text.size() - start);
    if (!decoded.valid || !inSet(decoded.character)) break;
    start += decoded.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // The last character begins at most three continuation bytes before the end.
    std::size_t begin = end - 1;
    while (begin > start && end - begin < 4 && (bytesOf(text)[begin] & 0xC0) == 0x80) --begin;
    Decoded decoded = decodeAt(bytesOf(text) + begin, end - begin);
    // The character must reach exactly to end. In 41 0A 80 the search steps back over 80 to 0A,
    // which decodes with length 1 where 2 bytes remain, so trimming stops and the newline stays.
    if (!decoded.valid || decoded.length != end - begin || !inSet(decoded.character)) break;
    end = begin;
  }
  return std::string(text.substr(start, end - start));
}

std::vector<std::string> splittingAtNewlines(std::string_view text) { return splitting(text, isNewline); }

std::vector<std::string> splitting(std::string_view text, bool (*inSet)(char32_t)) {
  std::vector<std::string> pieces;
  std::size_t pieceStart = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    Decoded decoded = decodeAt(bytesOf(text) + offset, text.size() - offset);
    // Only a valid character can separate, so ill-formed bytes stay unchanged in the piece around
    // them.
    if (decoded.valid && inSet(decoded.character)) {
      pieces.emplace_back(text.substr(pieceStart, offset - pieceStart));
      pieceStart = offset + decoded.length;
    }
    offset += decoded.length;
  }
  // Added without a condition, so n separators give n + 1 pieces, the last one empty when the text
  // ends in a separator.
  pieces.emplace_back(text.substr(pieceStart));
  return pieces;
}

std::optional<char32_t> firstCharacter(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Decoded decoded = decodeAt(bytesOf(text), text.size());
  if (!decoded.valid) return std::nullopt;
  return decoded.character;
}

namespace {

// Calls `cluster` with each grapheme cluster in order until it answers false.
template <class Cluster>
void walkGraphemeClusters(std::string_view text, Cluster&& cluster) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t start = 0, offset = 0;
  utf8proc_int32_t previous = 0;
  bool previousValid = false;
  // utf8proc keeps context here between calls, such as an open emoji sequence or half a flag pair,
  // so neighbouring characters must be passed to it in order.
  utf8proc_int32_t state = 0;
  while (offset < text.size()) {
    Decoded decoded = decodeAt(bytes + offset, text.size() - offset);
    auto character = static_cast<utf8proc_int32_t>(decoded.character);
    // An ill-formed byte stands alone, as a cluster of its own.
    if (offset > start &&
        (!decoded.valid || !previousValid || utf8proc_grapheme_break_stateful(previous, character, &state))) {
      // The break lies before the character at offset, which then begins the next cluster.
      if (!cluster(text.substr(start, offset - start))) return;
      start = offset;
    }
    // Context gathered before an ill-formed byte must not affect the breaks after it.
    if (!decoded.valid) state = 0;
    previous = character;
    previousValid = decoded.valid;
    offset += decoded.length;
  }
  // No later character reports the last cluster, so it is handed over here; empty text has none.
  if (offset > start) cluster(text.substr(start, offset - start));
}

}  // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  walkGraphemeClusters(text, [&](std::string_view cluster) {
    clusters.push_back(cluster);
    return true;
  });
  return clusters;
}

void forEachGraphemeCluster(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  walkGraphemeClusters(text, visit);
}

std::size_t graphemeClusterCount(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  // The walk counts a cluster before comparing, so without this check a limit of 0 would give 1.
  if (limit == 0) return 0;
  // With limit 2 the second cluster makes 2 < 2 false, which ends the walk there.
  walkGraphemeClusters(text, [&](std::string_view) { return ++count < limit; });
  return count;
}

std::string canonicalDecomposition(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  // Without a compatibility option, characters such as ligatures keep their form. The returned
  // length is used rather than a terminating zero, so zero bytes inside the text survive.
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  // A negative length is an error code from utf8proc, and no buffer needs freeing then.
  if (length < 0) return std::string(text);
  std::string decomposed(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
  std::free(mapped);
  return decomposed;
}

}  // namespace vn
