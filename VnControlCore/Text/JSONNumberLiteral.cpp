/*
 * Splits a number literal into sign, digits and exponent without converting it, then works out its
 * whole value on the decimal digits. Both public functions rest on the same split, so they agree
 * on where a literal ends. No double is involved, so large integers keep every digit.
 */
#include "VnControlCore/Text/JSONNumberLiteral.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace vn {

namespace {

struct Parts {
  std::size_t length = 0;
  bool negative = false, exponentNegative = false;
  std::string_view integral, fraction, exponent;
};

std::optional<Parts> partsAt(std::string_view text) {
  // With no non-digit left the search gives npos, and substr cuts the oversized count to the end
  // of the text.
  auto digitsFrom = [&](std::size_t at) { return text.substr(at, text.find_first_not_of("0123456789", at) - at); };
  Parts parts;
  parts.negative = text.starts_with('-');
  const std::size_t start = parts.negative ? 1 : 0;
  // "01" is two literals; the digits after a leading 0 are not looked at, so that a run of zeros
  // costs one step a literal.
  parts.integral = text.substr(start).starts_with('0') ? text.substr(start, 1) : digitsFrom(start);
  if (parts.integral.empty()) return std::nullopt;
  parts.length = (parts.negative ? 1 : 0) + parts.integral.size();
  if (text.substr(parts.length).starts_with('.')) {
    parts.fraction = digitsFrom(parts.length + 1);
    if (!parts.fraction.empty()) parts.length += 1 + parts.fraction.size();
  }
  if (text.substr(parts.length).starts_with('e') || text.substr(parts.length).starts_with('E')) {
    std::size_t at = parts.length + 1;
    parts.exponentNegative = text.substr(at).starts_with('-');
    if (parts.exponentNegative || text.substr(at).starts_with('+')) ++at;
    parts.exponent = digitsFrom(at);
    // Without exponent digits the length stays before the "e", so "1e+" measures 1.
    if (!parts.exponent.empty()) parts.length = at + parts.exponent.size();
  }
  return parts;
}

}  // namespace

std::size_t jsonNumberLiteralLength(std::string_view text) {
  const auto parts = partsAt(text);
  return parts ? parts->length : 0;
}

std::optional<std::int64_t> wholeNumberOfLiteral(std::string_view literal) {
  const auto parts = partsAt(literal);
  if (!parts || parts->length != literal.size()) return std::nullopt;
  // The exponent's count stops past the literal's own length, where the digits can no longer offset
  // it: the number is then too large or not whole, whatever the exponent says.
  const auto settled = static_cast<std::int64_t>(literal.size()) + 20;
  std::int64_t exponent = 0;
  for (char digit : parts->exponent) exponent = std::min(settled, exponent * 10 + (digit - '0'));
  if (parts->exponentNegative) exponent = -exponent;
  // Each fraction digit moved into the digit string lowers the exponent by one: "1.50e1" becomes
  // 150 with exponent -1, and dropping its trailing zero gives 15 with exponent 0.
  exponent -= static_cast<std::int64_t>(parts->fraction.size());
  std::string digits = std::string(parts->integral) + std::string(parts->fraction);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // Zero must leave here, whatever its exponent, because the loop below needs a nonzero digit to
  // stop at.
  if (digits.empty()) return 0;
  for (; digits.back() == '0'; ++exponent) digits.pop_back();
  // A negative exponent here means a real fraction remains. At most 19 digits pass, which always
  // fit in 64 unsigned bits, so the conversion below cannot overflow.
  if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 19) return std::nullopt;
  digits.append(static_cast<std::size_t>(exponent), '0');
  std::uint64_t magnitude = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > largest + (parts->negative ? 1 : 0)) return std::nullopt;
  if (!parts->negative) return static_cast<std::int64_t>(magnitude);
  // The magnitude of the minimum, 2^63, has no positive signed counterpart, so it cannot be cast
  // and negated like the others.
  return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

}  // namespace vn
