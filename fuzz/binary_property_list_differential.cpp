// Reads arbitrary bytes as a binary property list with our reader and, where it reads them, with
// libplist's too: on a list both read, the values are equal. Only what our reader accepts reaches
// libplist, so every list it is given is within the budgets (references and offsets of one to eight
// bytes, the values and bytes in proportion to the list). Where the two differ by design the input
// is left out: a text holding a NUL (libplist cuts it short), and a date beyond the 32-bit seconds
// libplist hands out; a date before the reference is compared as libplist splits it.
#include <plist/plist.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/fnd/BinaryPropertyListReader.h"
#include "platform/linux/fnd/PropertyListLimits.h"

namespace {

using vnp::cf::Value;
using vnp::fnd::kReferenceDateOffset;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// libplist's tree as values; nothing for a node of no value's kind.
std::optional<Value> valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Value(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return Value(value);
    }
    case PLIST_UID: {
      std::uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return Value(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Value(value);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return Value(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
      return Value(bytes ? vnp::cf::Data(bytes, bytes + length) : vnp::cf::Data());
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return Value(vnp::cf::Date{kReferenceDateOffset + seconds + microseconds / 1e6});
    }
    case PLIST_ARRAY: {
      vnp::cf::Array array;
      plist_array_iter iterator = nullptr;
      plist_array_new_iter(node, &iterator);
      const std::unique_ptr<void, FreeDeleter> owner(iterator);
      for (plist_t item = nullptr;;) {
        plist_array_next_item(node, iterator, &item);
        if (!item) break;
        auto value = valueOf(item);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      vnp::cf::Dict dictionary;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      const std::unique_ptr<void, FreeDeleter> owner(iterator);
      while (true) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        const std::unique_ptr<char, FreeDeleter> keyOwner(key);
        if (!item) break;
        auto value = valueOf(item);
        if (!value) return std::nullopt;
        dictionary.insert_or_assign(std::string(key ? key : ""), std::move(*value));
      }
      return Value(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

// Whether the value holds what the two readers read differently by design.
bool differsByDesign(const Value& value) {
  if (const auto* text = value.get<std::string>()) return text->find('\0') != std::string::npos;
  if (const auto* date = value.get<vnp::cf::Date>()) {
    const double seconds = std::floor(date->secondsSince1970 - kReferenceDateOffset);
    return !(seconds > std::numeric_limits<std::int32_t>::min() && seconds < std::numeric_limits<std::int32_t>::max());
  }
  if (const auto* array = value.get<vnp::cf::Array>()) {
    for (const auto& item : *array) {
      if (differsByDesign(item)) return true;
    }
  }
  if (const auto* dictionary = value.get<vnp::cf::Dict>()) {
    for (const auto& [key, item] : *dictionary) {
      if (key.find('\0') != std::string::npos || differsByDesign(item)) return true;
    }
  }
  return false;
}

// The date libplist hands out for ours: whole seconds cut toward zero and the fraction without its
// sign, so -1.5 s comes back as -1 s and 500,000 us.
double asLibplistReadsIt(const vnp::cf::Date& date) {
  const double seconds = date.secondsSince1970 - kReferenceDateOffset;
  const double whole = std::trunc(seconds);
  return kReferenceDateOffset + whole + std::fabs(seconds - whole);
}

// Equal values; dates to the microsecond libplist keeps, reals bit for bit (NaN is NaN).
bool same(const Value& ours, const Value& theirs) {
  if (const auto* date = ours.get<vnp::cf::Date>()) {
    const auto* other = theirs.get<vnp::cf::Date>();
    return other && std::fabs(asLibplistReadsIt(*date) - other->secondsSince1970) < 2e-6;
  }
  if (const auto* real = ours.get<double>()) {
    const auto* other = theirs.get<double>();
    return other && (*real == *other || (std::isnan(*real) && std::isnan(*other)));
  }
  if (const auto* array = ours.get<vnp::cf::Array>()) {
    const auto* other = theirs.get<vnp::cf::Array>();
    if (!other || other->size() != array->size()) return false;
    for (std::size_t index = 0; index < array->size(); ++index) {
      if (!same((*array)[index], (*other)[index])) return false;
    }
    return true;
  }
  if (const auto* dictionary = ours.get<vnp::cf::Dict>()) {
    const auto* other = theirs.get<vnp::cf::Dict>();
    if (!other || other->size() != dictionary->size()) return false;
    for (auto mine = dictionary->begin(), its = other->begin(); mine != dictionary->end(); ++mine, ++its) {
      if (mine->first != its->first || !same(mine->second, its->second)) return false;
    }
    return true;
  }
  return ours == theirs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vnp::fnd::BinaryPropertyListReader reader(bytes);
  const auto ours = reader.read();
  if (!ours || differsByDesign(*ours)) return 0;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(size), &root);
  const std::unique_ptr<void, PlistDeleter> owner(root);
  if (!root) return 0;
  const auto theirs = valueOf(root);
  if (theirs && !same(*ours, *theirs)) __builtin_trap();
  return 0;
}
