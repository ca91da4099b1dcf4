// The result of one query to the platform's accessibility translation layer: values keyed by
// numbered attributes. It has no JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vn {

// A value of any type as the translation layer hands it over. Dictionaries keep their entries in
// their own enumeration order, with keys of any type.
struct BridgeAXAnyValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Array = std::vector<BridgeAXAnyValue>;
  struct Entry;
  using Dictionary = std::vector<Entry>;
  using Storage = std::variant<Null, bool, std::int64_t, double, std::string, Array, Dictionary>;

  Storage storage;

  bool operator==(const BridgeAXAnyValue&) const = default;
};

struct BridgeAXAnyValue::Entry {
  BridgeAXAnyValue key;
  BridgeAXAnyValue value;
  bool operator==(const Entry&) const = default;
};

// One of the 128 attributes of the translation layer, numbered in the order of their codes. The
// codes skip 59 and 62.
class BridgeAXTranslatorAttribute {
 public:
  static constexpr int count = 128;

  // The member with this position (0 to 127), or absent.
  static std::optional<BridgeAXTranslatorAttribute> member(int position);
  static std::array<BridgeAXTranslatorAttribute, count> allCases();

  int position() const { return position_; }
  std::int64_t code() const;

  bool operator==(const BridgeAXTranslatorAttribute&) const = default;

 private:
  explicit BridgeAXTranslatorAttribute(int position) : position_(position) {}
  int position_;
};

struct BridgeAXTranslatorAnswer {
  std::map<std::int64_t, BridgeAXAnyValue> values;

  // Absent unless the result data is a dictionary; entries whose key is not a number are skipped,
  // and a later key converting to the same integer replaces an earlier one.
  static std::optional<BridgeAXTranslatorAnswer> fromResultData(const std::optional<BridgeAXAnyValue>& resultData);

  std::optional<BridgeAXAnyValue> operator[](BridgeAXTranslatorAttribute attribute) const;
};

}  // namespace vn
