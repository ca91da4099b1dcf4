#include "frontend/CommandLineJSON.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vn::frontend {

namespace {

using Json = nlohmann::json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of the text, 0 when none starts there:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
std::size_t numberLength(std::string_view text) {
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at - start;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return 0;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) return 0;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return 0;
  }
  return at;
}

// The double of a JSON number literal, as the C locale reads it: an infinity beyond the range.
double doubleOfLiteral(std::string_view literal) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(literal);
  return strtod_l(copy.c_str(), nullptr, cLocale);
}

// The line with every number beyond a double's range written as 0, and for each number of the line
// in order, its infinity or 0 when it is in range. Strings are copied untouched; outside them the
// only digits and minus signs of valid JSON are numbers, so the parser meets the same numbers in
// the same order.
struct NumberScan {
  std::string text;
  std::vector<double> beyondRange;
};

NumberScan scanNumbers(std::string_view line) {
  NumberScan scan;
  scan.text.reserve(line.size());
  bool inString = false;
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (inString) {
      const std::size_t length = c == '\\' && at + 1 < line.size() ? 2 : 1;
      if (c == '"') inString = false;
      scan.text.append(line.substr(at, length));
      at += length;
      continue;
    }
    if (c == '"') inString = true;
    const std::size_t length = c == '-' || isDigit(c) ? numberLength(line.substr(at)) : 0;
    if (length == 0) {
      scan.text += c;
      ++at;
      continue;
    }
    const std::string_view literal = line.substr(at, length);
    const double value = doubleOfLiteral(literal);
    const bool beyond = std::isinf(value);
    scan.beyondRange.push_back(beyond ? value : 0);
    scan.text.append(beyond ? std::string_view("0") : literal);
    at += length;
  }
  return scan;
}

// Builds the value as the library's parser does, putting back the numbers the scan wrote as 0 and
// turning whole numbers written as floating point into integers.
class Builder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  Builder(Json& result, std::vector<double> beyondRange)
      : json_sax_dom_parser(result, /*allow_exceptions=*/false), beyondRange_(std::move(beyondRange)) {}

  bool number_integer(Json::number_integer_t value) {
    nextNumber();
    return json_sax_dom_parser::number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    const double replaced = nextNumber();
    if (replaced != 0) return json_sax_dom_parser::number_float(replaced, {});
    return json_sax_dom_parser::number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    nextNumber();
    if (auto whole = wholeNumberOfLiteral(literal)) return json_sax_dom_parser::number_integer(*whole);
    return json_sax_dom_parser::number_float(value, literal);
  }

 private:
  double nextNumber() { return next_ < beyondRange_.size() ? beyondRange_[next_++] : 0; }

  std::vector<double> beyondRange_;
  std::size_t next_ = 0;
};

}  // namespace

std::optional<std::int64_t> wholeNumberOfLiteral(std::string_view literal) {
  if (numberLength(literal) != literal.size() || literal.empty()) return std::nullopt;
  const bool negative = literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  const std::size_t exponentAt = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, exponentAt);
  // The exponent saturates: past a few hundred digits nothing changes the answer.
  constexpr std::int64_t kSaturated = 1'000'000;
  std::int64_t exponent = 0;
  if (exponentAt != std::string_view::npos) {
    std::string_view text = literal.substr(exponentAt + 1);
    const bool exponentNegative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    for (char digit : text) exponent = std::min(kSaturated, exponent * 10 + (digit - '0'));
    if (exponentNegative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    digits += fraction;
    exponent -= static_cast<std::int64_t>(fraction.size());
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 19) return std::nullopt;
  digits.append(static_cast<std::size_t>(exponent), '0');
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto largest = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<Json> parseCommandLineJSON(std::string_view text) {
  NumberScan scan = scanNumbers(text);
  Json result;
  Builder builder(result, std::move(scan.beyondRange));
  // The parser keeps its nesting on the heap, so deep input costs memory in proportion to the
  // line, never stack.
  if (!Json::sax_parse(scan.text, &builder, Json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  if (result.is_discarded()) return std::nullopt;
  return result;
}

}  // namespace vn::frontend
