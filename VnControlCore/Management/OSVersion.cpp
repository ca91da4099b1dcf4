/*
 * Finds a version text and reads it as numbers. The constructor settles the text once; parsing
 * happens afresh at each version or compare call, and unreadable pieces become 0 instead of
 * errors.
 */
#include "VnControlCore/Management/OSVersion.h"

#include <limits>
#include <vector>

#include "VnControlCore/Text/UnicodeProperties.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

namespace {

// An optional sign, then one or more decimal digits within the signed 64-bit range.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying so the product cannot wrap: for a positive number at
    // 922337203685477580, a next digit 7 passes and 8 is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The smallest value has no positive counterpart in 64 bits, so it is returned directly instead
  // of negated.
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

OSVersion::OSVersion(OSVersionName name, std::optional<std::string> versionString) : name(std::move(name)) {
  // A given text wins even when empty; the name is then not searched.
  if (versionString) {
    this->versionString = std::move(*versionString);
    return;
  }
  for (const std::string& word : splitting(this->name.rawValue, isWhitespaceOrNewline)) {
    auto first = firstCharacter(word);
    if (first && isNumeric(*first)) {
      this->versionString = word;
      return;
    }
  }
}

OperatingSystemVersion OSVersion::operatingSystemVersion(std::string_view fromName) {
  std::vector<std::string> pieces = splitting(fromName, isPunctuation);
  auto piece = [&](std::size_t index) -> std::int64_t {
    if (index >= pieces.size()) return 0;
    // "17.2" gives 17 and 2 here, and the absent third piece gives 0.
    return signedDecimal(pieces[index]).value_or(0);
  };
  return {piece(0), piece(1), piece(2)};
}

}  // namespace vn
