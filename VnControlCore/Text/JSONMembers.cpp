#include "VnControlCore/Text/JSONMembers.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace vn {

namespace {

constexpr std::size_t kMaximumDepth = 512;

// Builds the kept values while the parser reads, so nesting depth is bounded before anything deep
// is made, and a member not kept is parsed without building anything of it.
class KeptValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit KeptValueBuilder(const JSONMembers& kept) : kept_(kept) {}

  std::optional<vnp::cf::Value> result;
  std::string failure;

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
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override {
    return fail(exception.what());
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

  bool fail(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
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
    if (open_.size() + dropped_ >= kMaximumDepth) return fail("nesting deeper than 512 levels");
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

vnp::fnd::ErrorRef readError(std::string reason) {
  return std::make_shared<vnp::fnd::Error>(
      vnp::fnd::kCocoaErrorDomain, vnp::fnd::kPropertyListReadCorruptError,
      vnp::cf::Dict{{vnp::fnd::kLocalizedDescriptionKey,
                     "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
                    {vnp::fnd::kDebugDescriptionKey, std::move(reason)}});
}

}  // namespace

const JSONMember* JSONMembers::find(std::string_view name) const {
  for (const JSONMember& member : named) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

std::optional<vnp::cf::Value> readJSONKeeping(std::string_view text, const JSONMembers& kept,
                                              vnp::fnd::ErrorRef* error) {
  KeptValueBuilder builder(kept);
  const bool parsed =
      nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  std::string failure = builder.failure.empty() ? "invalid JSON" : builder.failure;
  if (parsed && builder.result) {
    if (builder.result->is<vnp::cf::Dict>() || builder.result->is<vnp::cf::Array>()) return std::move(builder.result);
    failure = "JSON text did not start with array or object and option to allow fragments not set.";
  }
  if (error) *error = readError(std::move(failure));
  return std::nullopt;
}

}  // namespace vn
