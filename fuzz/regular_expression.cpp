// Feeds long texts to the regular expressions: the first byte picks one of the system's own
// patterns, one that backtracks hard or one that names where the text or the search starts, the
// rest is repeated into a text of up to about 200 KB.
// Every search must end, within the text, whatever the pattern and text, and hold and find no more
// than the text's size allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/Amplification.h"
#include "vnp/fnd/RegularExpression.h"

namespace {

// The engine's match state; and at most a match at each character, with its groups, from the
// system's patterns (at most two groups) or the text's own (found once).
constexpr vn::fuzz::Allowance kAllowance{.held = 256, .built = 192};

std::size_t matchBytes(const vnp::fnd::RegularExpression::Match& match) {
  std::size_t total = sizeof match;
  for (const auto& group : match.groups) total += sizeof group + (group ? group->size() : 0);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kPatterns[] = {
      "CDHash=(.+)",
      R"((/Applications/(?:xcode|Xcode).*\.app/Contents/Developer)(.*))",
      "^12\t",
      "a(x)?b",
      "(a+)+$",
      "(.*)*x",
      "(?:a|aa)*b",
      "(\\w+\\s?)+$",
      "",
      // Naming where the text or the search starts, or an engine verb: these checked the rest of a
      // text that is not UTF-8 again at every match.
      "\\G.",
      "\\A|.",
      "(*CR).",
  };
  if (size < 2) return 0;
  const auto& pattern = kPatterns[data[0] % (sizeof kPatterns / sizeof *kPatterns)];
  const unsigned options = (data[0] & 0x80) ? vnp::fnd::RegularExpression::caseInsensitive : 0;
  const std::string piece(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  const std::size_t repeats = 1 + (200 * 1024) / piece.size() * (data[0] & 0x40 ? 1 : 0);
  for (std::size_t i = 0; i < repeats; ++i) text += piece;

  const vn::fuzz::Amplification bound(text.size() + piece.size(), kAllowance);
  auto expression = vnp::fnd::RegularExpression::create(pattern, options);
  if (!expression) std::abort();
  std::size_t found = 0;
  for (const auto& match : expression->matches(text)) {
    if (match.position + match.length > text.size() || match.groups.empty()) std::abort();
    found += matchBytes(match);
  }
  bound.built(found);
  // The text as a pattern, too: whatever compiles must search a text of its own safely.
  if (auto own = vnp::fnd::RegularExpression::create(piece, options)) (void)own->firstMatch(text);
  return 0;
}
