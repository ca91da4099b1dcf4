/*
 * Turns the loosely typed result of a translation query into a map from integer codes to values,
 * and looks attributes up in it. fromResultData() builds the map by normalizing the dictionary's
 * keys; operator[] then converts an attribute's dense position into its code, which has gaps, and
 * searches for that.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXTranslatorAnswer.h"

#include <cmath>
#include <limits>

namespace vn {

std::optional<BridgeAXTranslatorAttribute> BridgeAXTranslatorAttribute::member(int position) {
  if (position < 0 || position >= count) return std::nullopt;
  return BridgeAXTranslatorAttribute(position);
}

std::array<BridgeAXTranslatorAttribute, BridgeAXTranslatorAttribute::count> BridgeAXTranslatorAttribute::allCases() {
  // The attribute has no default constructor, so the array cannot be filled in a loop; the index
  // pack constructs the elements in place.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<BridgeAXTranslatorAttribute, count>{BridgeAXTranslatorAttribute(static_cast<int>(I))...};
  }(std::make_index_sequence<count>{});
}

std::int64_t BridgeAXTranslatorAttribute::code() const {
  // Steps over the unused codes: position 58 gives 58, 59 gives 60, 60 gives 61, 61 gives 63 and
  // 127 gives 129.
  if (position_ <= 58) return position_;
  if (position_ <= 60) return position_ + 1;
  return position_ + 2;
}

namespace {

// A number key's integer value; a fractional one is cut toward zero and held within range.
std::optional<std::int64_t> numberKey(const BridgeAXAnyValue& key) {
  if (const auto* integer = std::get_if<std::int64_t>(&key.storage)) return *integer;
  if (const auto* number = std::get_if<double>(&key.storage)) {
    if (std::isnan(*number)) return 0;
    const double whole = std::trunc(*number);
    if (whole <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
      return std::numeric_limits<std::int64_t>::min();
    }
    // The maximum rounds up to 2^63 as a double, one more than the type holds. Hence >= and not >:
    // casting 2^63 itself would be undefined behaviour.
    if (whole >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(whole);
  }
  return std::nullopt;
}

}  // namespace

std::optional<BridgeAXTranslatorAnswer> BridgeAXTranslatorAnswer::fromResultData(
    const std::optional<BridgeAXAnyValue>& resultData) {
  if (!resultData) return std::nullopt;
  const auto* dictionary = std::get_if<BridgeAXAnyValue::Dictionary>(&resultData->storage);
  if (dictionary == nullptr) return std::nullopt;
  BridgeAXTranslatorAnswer answer;
  for (const auto& entry : *dictionary) {
    if (auto code = numberKey(entry.key)) answer.values.insert_or_assign(*code, entry.value);
  }
  return answer;
}

std::optional<BridgeAXAnyValue> BridgeAXTranslatorAnswer::operator[](BridgeAXTranslatorAttribute attribute) const {
  auto found = values.find(attribute.code());
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace vn
