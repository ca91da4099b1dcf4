/*
 * Parses JSON text into cf::Value through the callbacks of nlohmann's SAX parser. ValueBuilder
 * keeps a stack of open containers; each finished value goes into the innermost one, or becomes
 * the result when none is open. JSONObjectWithData then turns a failed parse, or a bare top-level
 * value that the options do not allow, into an error.
 */
#include "vnp/fnd/JSONSerialization.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vnp::fnd {

namespace {

constexpr std::size_t kMaximumDepth = 512;

// Builds the value while the parser reads, so nesting depth is bounded before anything deep is made.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Set only when the outermost value is complete, so it stays empty if parsing stops inside a
  // container.
  std::optional<cf::Value> result;
  std::string failure;

  bool null() override { return add(cf::Null{}); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(static_cast<std::int64_t>(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    // Integers above the signed 64-bit maximum become doubles and may lose precision:
    // 9223372036854775807 stays exact, 9223372036854775808 does not stay an integer.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(static_cast<double>(value));
    }
    return add(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(cf::Dict{}); }
  bool key(string_t& value) override {
    // The key waits in the innermost level until its value arrives. The parser reports keys only
    // inside an object, so the stack is not empty here.
    open_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(cf::Array{}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override {
    return fail(exception.what());
  }

 private:
  struct Level {
    cf::Value container;
    std::string key;
  };

  // Keeps the first reason and returns false, which tells the parser to stop.
  bool fail(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    return false;
  }

  bool add(cf::Value value) {
    if (open_.empty()) {
      result = std::move(value);
      return true;
    }
    Level& level = open_.back();
    if (auto* array = level.container.get<cf::Array>()) {
      array->push_back(std::move(value));
    } else {
      // A later duplicate key wins.
      level.container.get<cf::Dict>()->insert_or_assign(level.key, std::move(value));
    }
    return true;
  }

  bool open(cf::Value container) {
    // The check comes before the push: 512 open containers are accepted and the 513th is refused.
    if (open_.size() >= kMaximumDepth) return fail("nesting deeper than 512 levels");
    open_.push_back(Level{std::move(container), {}});
    return true;
  }

  // The container leaves the stack before add runs, so it lands in its parent. For {"a":[1]} the
  // array closes into the object under "a", then the object closes with the stack empty and
  // becomes the result.
  bool close() {
    cf::Value finished = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(finished));
  }

  std::vector<Level> open_;
};

// The general message is the same for each failure; the specific reason goes under the debug key.
ErrorRef readError(std::string reason) {
  return std::make_shared<Error>(
      kCocoaErrorDomain, kPropertyListReadCorruptError,
      cf::Dict{
          {kLocalizedDescriptionKey, "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
          {kDebugDescriptionKey, std::move(reason)}});
}

}  // namespace

std::optional<cf::Value> JSONSerialization::JSONObjectWithData(std::string_view data, unsigned options,
                                                               ErrorRef* error) {
  ValueBuilder builder;
  const bool parsed =
      nlohmann::json::sax_parse(data.begin(), data.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !builder.result) {
    if (error) *error = readError(builder.failure.empty() ? "invalid JSON" : builder.failure);
    return std::nullopt;
  }
  // A top-level number, string, boolean or null is a fragment and needs the fragmentsAllowed
  // option.
  const bool container = builder.result->is<cf::Dict>() || builder.result->is<cf::Array>();
  if (!container && !(options & fragmentsAllowed)) {
    if (error)
      *error = readError("JSON text did not start with array or object and option to allow fragments not set.");
    return std::nullopt;
  }
  return std::move(builder.result);
}

}  // namespace vnp::fnd
