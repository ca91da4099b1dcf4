#include "VnControlCore/Text/JSONAsWritten.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <limits>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace vn {

namespace {

// A stretch of text for the parser, which tells how much of it the parser took.
class TextBuffer : public std::streambuf {
 public:
  TextBuffer(char* begin, char* end) { setg(begin, begin, end); }
  std::size_t taken() const { return static_cast<std::size_t>(gptr() - eback()); }
};

// The parser refuses a whole text for one number beyond a double's range, so reading goes on past
// such a number in a parse of its own. That parse cannot know the containers still open; it begins
// with a stand-in for the innermost one, holding a value as that container does by now, and whose
// closing is that container's. It stops there, and the next parse stands in for the next one out.
constexpr std::string_view kArrayStandIn = "[null";
constexpr std::size_t kArrayStandInEvents = 2;
constexpr std::string_view kObjectStandIn = "{\"\":null";
constexpr std::size_t kObjectStandInEvents = 3;
constexpr std::size_t kRoom = kObjectStandIn.size();

constexpr int kNumberOverflow = 406;

class Builder : public nlohmann::json_sax<JSONValue> {
 public:
  JSONValue result;
  // The containers being filled, innermost last.
  std::vector<JSONValue*> open;
  // Events of a stand-in still to come, which build nothing.
  std::size_t ignoring = 0;
  // Set when the parse stopped at a number beyond a double's range, which the value now holds as
  // an infinity; `overflowEnd` is where the number ends in the parse's text.
  bool overflowed = false;
  std::size_t overflowEnd = 0;

  bool null() override { return value(JSONValue(nullptr)); }
  bool boolean(bool v) override { return value(JSONValue(v)); }
  bool number_integer(number_integer_t v) override { return value(JSONValue(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(JSONValue(v)); }
  bool number_float(number_float_t v, const string_t& literal) override {
    if (auto whole = wholeNumberOfLiteral(literal)) return value(JSONValue(*whole));
    return value(JSONValue(v));
  }
  bool string(string_t& v) override { return value(JSONValue(std::move(v))); }
  bool binary(binary_t& v) override { return value(JSONValue(std::move(v))); }
  bool start_object(std::size_t) override { return container(JSONValue::object()); }
  bool start_array(std::size_t) override { return container(JSONValue::array()); }
  bool key(string_t& k) override {
    if (ignoring > 0) {
      --ignoring;
    } else {
      slot_ = &(*open.back())[std::move(k)];
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& token, const JSONValue::exception& error) override {
    if (error.id == kNumberOverflow) {
      overflowed = true;
      overflowEnd = position;
      const double infinity = std::numeric_limits<double>::infinity();
      place(JSONValue(!token.empty() && token.front() == '-' ? -infinity : infinity));
    }
    return false;
  }

 private:
  JSONValue* place(JSONValue v) {
    if (open.empty()) {
      result = std::move(v);
      return &result;
    }
    JSONValue& top = *open.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool value(JSONValue v) {
    if (ignoring > 0) {
      --ignoring;
    } else {
      place(std::move(v));
    }
    return true;
  }
  bool container(JSONValue empty) {
    if (ignoring > 0) {
      --ignoring;
    } else {
      open.push_back(place(std::move(empty)));
    }
    return true;
  }
  bool close() {
    open.pop_back();
    return true;
  }

  JSONValue* slot_ = nullptr;
};

bool onlyWhitespace(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

}  // namespace

std::optional<JSONValue> jsonAsWritten(std::string_view text) {
  Builder builder;
  // The parser keeps its nesting on the heap, so deep input costs memory in proportion to the
  // text, never stack.
  if (JSONValue::sax_parse(text.begin(), text.end(), &builder, JSONValue::input_format_t::json, /*strict=*/true)) {
    return std::move(builder.result);
  }
  // Where reading goes on in the text, while it does. Each later parse writes its stand-in over
  // text already read; the room in front is for a stand-in longer than what precedes it.
  std::optional<std::size_t> next;
  std::string buffer;
  if (builder.overflowed) {
    next = builder.overflowEnd;
    buffer = std::string(kRoom, ' ') + std::string(text);
  }
  while (next) {
    const std::size_t at = *next;
    next.reset();
    if (builder.open.empty()) {
      if (onlyWhitespace(text.substr(at))) return std::move(builder.result);
      break;
    }
    const bool array = builder.open.back()->is_array();
    const std::string_view standIn = array ? kArrayStandIn : kObjectStandIn;
    builder.ignoring = array ? kArrayStandInEvents : kObjectStandInEvents;
    builder.overflowed = false;
    const std::size_t start = kRoom + at - standIn.size();
    buffer.replace(start, standIn.size(), standIn);
    TextBuffer input(buffer.data() + start, buffer.data() + buffer.size());
    std::istream stream(&input);
    if (JSONValue::sax_parse(stream, &builder, JSONValue::input_format_t::json, /*strict=*/false)) {
      // The stand-in's container closed: go on after it, in the container around it.
      next = start + input.taken() - kRoom;
    } else if (builder.overflowed) {
      next = start + builder.overflowEnd - kRoom;
    }
  }
  return std::nullopt;
}

JSONValue parseJSONAsWritten(std::string_view text) {
  if (auto value = jsonAsWritten(text)) return std::move(*value);
  // Only text that is not JSON fails here, and the plain parse words its first fault.
  return parseJSON(jsonBytes(text));
}

std::optional<std::int64_t> wholeNumberOfLiteral(std::string_view literal) {
  const bool negative = !literal.empty() && literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  std::size_t at = 0;
  auto isDigit = [&](std::size_t i) { return i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; };
  auto digits = [&] {
    const std::size_t from = at;
    while (isDigit(at)) ++at;
    return literal.substr(from, at - from);
  };
  const std::string_view integral = digits();
  if (integral.empty()) return std::nullopt;
  std::string_view fraction;
  if (at < literal.size() && literal[at] == '.') {
    ++at;
    fraction = digits();
    if (fraction.empty()) return std::nullopt;
  }
  // The exponent's count stops past the literal's own length, where the digits can no longer offset
  // it: the number is then too large or not whole, whatever the exponent says.
  const auto settled = static_cast<std::int64_t>(literal.size()) + 20;
  std::int64_t exponent = 0;
  if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
    ++at;
    const bool exponentNegative = at < literal.size() && literal[at] == '-';
    if (at < literal.size() && (literal[at] == '+' || literal[at] == '-')) ++at;
    const std::string_view written = digits();
    if (written.empty()) return std::nullopt;
    for (char digit : written) exponent = std::min(settled, exponent * 10 + (digit - '0'));
    if (exponentNegative) exponent = -exponent;
  }
  if (at != literal.size()) return std::nullopt;
  std::string all(integral);
  all += fraction;
  exponent -= static_cast<std::int64_t>(fraction.size());
  all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
  if (all.empty()) return 0;
  while (all.back() == '0') {
    all.pop_back();
    ++exponent;
  }
  if (exponent < 0 || static_cast<std::int64_t>(all.size()) + exponent > 19) return std::nullopt;
  all.append(static_cast<std::size_t>(exponent), '0');
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(all.data(), all.data() + all.size(), magnitude);
  if (error != std::errc() || end != all.data() + all.size()) return std::nullopt;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
  if (negative) {
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace vn
