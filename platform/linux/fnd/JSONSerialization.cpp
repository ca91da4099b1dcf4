#include "vnp/fnd/JSONSerialization.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace vnp::fnd {

namespace {

constexpr std::size_t kMaximumDepth = 512;

// Builds the value while the parser reads, so nesting depth is bounded before anything deep is made.
// With members to keep, a member not kept is parsed without building anything of it.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ValueBuilder(const JSONMembers* kept) : kept_(kept) {}

  std::optional<cf::Value> result;
  std::string failure;

  bool null() override { return add(cf::Null{}); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(static_cast<std::int64_t>(value)); }
  bool number_unsigned(number_unsigned_t value) override {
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
    if (skipped_ > 0) return true;
    Level& level = open_.back();
    if (level.members) {
      const JSONMember* member = level.members->find(value);
      if (!member) {
        skipNext_ = true;
        return true;
      }
      level.valueMembers = &member->members;
    }
    level.key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(cf::Array{}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override {
    return fail(exception.what());
  }

 private:
  // An open container; for an array, the members its elements keep are its own.
  struct Level {
    cf::Value container;
    std::string key;
    // What this container's own objects keep, and what the value after the last key keeps; null
    // keeps everything.
    const JSONMembers* members = nullptr;
    const JSONMembers* valueMembers = nullptr;
  };

  bool fail(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    return false;
  }

  // Whether the value now beginning is dropped: inside a dropped one, or of a member not kept.
  bool skipsValue() const { return skipped_ > 0 || skipNext_; }

  bool add(cf::Value value) {
    if (skipsValue()) {
      if (skipped_ == 0) skipNext_ = false;
      return true;
    }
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
    if (open_.size() + skipped_ >= kMaximumDepth) return fail("nesting deeper than 512 levels");
    if (skipsValue()) {
      ++skipped_;
      skipNext_ = false;
      return true;
    }
    const JSONMembers* members = open_.empty() ? kept_ : open_.back().valueMembers;
    const bool array = container.is<cf::Array>();
    open_.push_back(Level{std::move(container), {}, members, array ? members : nullptr});
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    cf::Value finished = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(finished));
  }

  const JSONMembers* const kept_;
  std::vector<Level> open_;
  // How deep the dropped value being parsed is open, and whether the next value is dropped.
  std::size_t skipped_ = 0;
  bool skipNext_ = false;
};

ErrorRef readError(std::string reason) {
  return std::make_shared<Error>(
      kCocoaErrorDomain, kPropertyListReadCorruptError,
      cf::Dict{
          {kLocalizedDescriptionKey, "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
          {kDebugDescriptionKey, std::move(reason)}});
}

}  // namespace

const JSONMember* JSONMembers::find(std::string_view name) const {
  for (const JSONMember& member : named) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

namespace {

std::optional<cf::Value> read(std::string_view data, unsigned options, ErrorRef* error, const JSONMembers* kept) {
  ValueBuilder builder(kept);
  const bool parsed =
      nlohmann::json::sax_parse(data.begin(), data.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !builder.result) {
    if (error) *error = readError(builder.failure.empty() ? "invalid JSON" : builder.failure);
    return std::nullopt;
  }
  const bool container = builder.result->is<cf::Dict>() || builder.result->is<cf::Array>();
  if (!container && !(options & JSONSerialization::fragmentsAllowed)) {
    if (error)
      *error = readError("JSON text did not start with array or object and option to allow fragments not set.");
    return std::nullopt;
  }
  return std::move(builder.result);
}

}  // namespace

std::optional<cf::Value> JSONSerialization::JSONObjectWithData(std::string_view data, unsigned options,
                                                               ErrorRef* error) {
  return read(data, options, error, nullptr);
}

std::optional<cf::Value> JSONSerialization::JSONObjectWithData(std::string_view data, unsigned options, ErrorRef* error,
                                                               const JSONMembers& kept) {
  return read(data, options, error, &kept);
}

}  // namespace vnp::fnd
