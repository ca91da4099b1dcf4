#include "VnControlCore/Text/JSONAsWritten.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "VnControlCore/Text/JSONNumberLiteral.h"

namespace vn {

namespace {

// Builds the value as the parser reads it, but for numbers: a whole one written with a fraction or
// an exponent is an integer, and the numbers `infinities` names (counted from 0) are infinities.
class Builder final : public nlohmann::json_sax<JSONValue> {
 public:
  explicit Builder(std::vector<std::pair<std::size_t, double>> infinities) : infinities_(std::move(infinities)) {}

  JSONValue result;

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t v, const string_t& literal) override {
    auto whole = wholeNumberOfLiteral(literal);
    return whole ? number(*whole) : number(v);
  }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t& v) override { return add(std::move(v)); }
  bool start_object(std::size_t) override { return add(JSONValue::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return add(JSONValue::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const JSONValue::exception&) override { return false; }

 private:
  bool number(JSONValue v) {
    if (next_ < infinities_.size() && infinities_[next_].first == numbers_) v = infinities_[next_++].second;
    ++numbers_;
    return add(std::move(v));
  }
  // A container stays where it was put while it is open: its own container takes nothing meanwhile.
  bool add(JSONValue v) {
    JSONValue* placed = &result;
    if (open_.empty()) {
      result = std::move(v);
    } else if (open_.back()->is_array()) {
      placed = &open_.back()->emplace_back(std::move(v));
    } else {
      placed = &((*open_.back())[key_] = std::move(v));
    }
    if (placed->is_structured()) open_.push_back(placed);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<std::pair<std::size_t, double>> infinities_;
  std::size_t next_ = 0, numbers_ = 0;
  std::vector<JSONValue*> open_;
  std::string key_;
};

}  // namespace

std::optional<JSONValue> jsonAsWritten(std::string_view text) {
  // The parser refuses a whole text for one number beyond a double's range. A copy holds 0e0 of the
  // number's sign in its place, which the parser reads as one number wherever it stands, glued to
  // nothing before or after it, and the builder puts the infinity back.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy;
  std::vector<std::pair<std::size_t, double>> infinities;
  std::size_t numbers = 0, copied = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const std::size_t length = inString ? 0 : jsonNumberLiteralLength(text.substr(at));
    if (length == 0) {
      if (c == '"') inString = !inString;
      at += inString && c == '\\' ? 2 : 1;
      continue;
    }
    const std::string written(text.substr(at, length));
    if (const double value = strtod_l(written.c_str(), nullptr, cLocale); std::isinf(value)) {
      copy.append(text.substr(copied, at - copied)).append(value < 0 ? "-0e0" : "0e0");
      copied = at + length;
      infinities.emplace_back(numbers, value);
    }
    ++numbers;
    at += length;
  }
  copy.append(text.substr(copied));
  Builder builder(std::move(infinities));
  // The parser keeps its nesting on the heap: deep input costs memory in proportion, never stack.
  if (!JSONValue::sax_parse(copy.begin(), copy.end(), &builder, JSONValue::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  return std::move(builder.result);
}

JSONValue parseJSONAsWritten(std::string_view text) {
  if (auto value = jsonAsWritten(text)) return std::move(*value);
  // Only text that is not JSON fails here, and the plain parse words its first fault.
  return parseJSON(jsonBytes(text));
}

}  // namespace vn
