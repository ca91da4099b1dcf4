#include "VnControlCore/Text/JSONReader.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "VnControlCore/Text/JSONReadError.h"

namespace vn {

namespace {

// Builds the kept values while the parser reads, so nesting depth is bounded before anything deep
// is made, and a member not kept is parsed without building anything of it.
class KeptValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit KeptValueBuilder(const JSONMembers& kept) : kept_(kept) {}

  std::optional<vnp::cf::Value> result;
  // Why the parse stopped, when it stopped early.
  std::optional<JSONReadError> failure;

  bool null() override { return add(vnp::cf::Null{}); }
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
  bool binary(binary_t&) override { return fail(JSONReadError::Malformed{"binary values are not JSON"}); }
  bool start_object(std::size_t) override { return open(vnp::cf::Dict{}); }
  bool key(string_t& value) override {
    if (dropped_ > 0) return true;
    Level& level = open_.back();
    const JSONMember* member = level.members->find(value);
    if (!member) {
      dropNext_ = true;
      return true;
    }
    level.valueMembers = &member->members;
    level.key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(vnp::cf::Array{}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& exception) override {
    return fail(JSONReadError::Malformed{exception.what()});
  }

 private:
  // An open container; an array's elements keep what the array's own objects keep.
  struct Level {
    vnp::cf::Value container;
    std::string key;
    const JSONMembers* members;
    // What the value after the last key keeps.
    const JSONMembers* valueMembers;
  };

  bool fail(JSONReadError::Case reason) {
    if (!failure) failure.emplace(std::move(reason));
    return false;
  }

  // Whether the value now beginning is dropped: inside a dropped one, or of a member not kept.
  bool dropsValue() const { return dropped_ > 0 || dropNext_; }

  bool add(vnp::cf::Value value) {
    if (dropsValue()) {
      if (dropped_ == 0) dropNext_ = false;
      return true;
    }
    if (open_.empty()) {
      result = std::move(value);
      return true;
    }
    Level& level = open_.back();
    if (auto* array = level.container.get<vnp::cf::Array>()) {
      array->push_back(std::move(value));
    } else {
      // A later duplicate key wins.
      level.container.get<vnp::cf::Dict>()->insert_or_assign(level.key, std::move(value));
    }
    return true;
  }

  bool open(vnp::cf::Value container) {
    if (open_.size() + dropped_ >= kMaximumJSONDepth) return fail(JSONReadError::NestedTooDeeply{kMaximumJSONDepth});
    if (dropsValue()) {
      ++dropped_;
      dropNext_ = false;
      return true;
    }
    const JSONMembers* members = open_.empty() ? &kept_ : open_.back().valueMembers;
    const bool array = container.is<vnp::cf::Array>();
    open_.push_back(Level{std::move(container), {}, members, array ? members : nullptr});
    return true;
  }

  bool close() {
    if (dropped_ > 0) {
      --dropped_;
      return true;
    }
    vnp::cf::Value finished = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(finished));
  }

  const JSONMembers& kept_;
  std::vector<Level> open_;
  // How deep the dropped value being parsed is open, and whether the next value is dropped.
  std::size_t dropped_ = 0;
  bool dropNext_ = false;
};

}  // namespace

vnp::cf::Value readJSONKeeping(std::string_view text, const JSONMembers& kept) {
  KeptValueBuilder builder(kept);
  const bool parsed =
      nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (builder.failure) throw *builder.failure;
  if (!parsed || !builder.result) throw JSONReadError(JSONReadError::Malformed{"no value"});
  if (!builder.result->is<vnp::cf::Dict>() && !builder.result->is<vnp::cf::Array>()) {
    throw JSONReadError(JSONReadError::NotAContainer{});
  }
  return std::move(*builder.result);
}

}  // namespace vn
