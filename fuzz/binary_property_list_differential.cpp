// Reads arbitrary bytes as a binary property list with our reader and, where it reads them, with
// libplist's too: on a list both read, the values are equal. Then both writers write that value,
// and each list is read by the other side: what our writer wrote libplist reads equal, and what
// libplist wrote our reader reads equal wherever it reads it (libplist shares equal objects, which
// our reader's budget may refuse). Only what our reader accepts reaches libplist, so every list it
// is given is within the budgets (references and offsets of one to eight bytes, the values and
// bytes in proportion to the list). Where the two differ by design the input is left out: a text
// holding a NUL (libplist cuts it short).
#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/fnd/BinaryPropertyListReader.h"
#include "platform/linux/fnd/BinaryPropertyListWriter.h"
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
      // libplist hands a date out as 32-bit seconds and an unsigned fraction, which cannot tell
      // -0.5 s from 0.5 s, but keeps the double it read: written out alone, that double is the
      // eight bytes after the header and the date's marker.
      char* written = nullptr;
      std::uint32_t length = 0;
      plist_to_bin(node, &written, &length);
      const std::unique_ptr<char, FreeDeleter> owner(written);
      if (!written || length < 17 || static_cast<std::uint8_t>(written[8]) != 0x33) return std::nullopt;
      std::uint64_t bits = 0;
      for (int at = 9; at < 17; ++at) bits = bits << 8 | static_cast<std::uint8_t>(written[at]);
      return Value(vnp::cf::Date{kReferenceDateOffset + std::bit_cast<double>(bits)});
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

bool sameDouble(double ours, double theirs) { return ours == theirs || (std::isnan(ours) && std::isnan(theirs)); }

// Equal values; dates and reals as equal doubles (NaN is NaN).
bool same(const Value& ours, const Value& theirs) {
  if (const auto* date = ours.get<vnp::cf::Date>()) {
    const auto* other = theirs.get<vnp::cf::Date>();
    return other && sameDouble(date->secondsSince1970, other->secondsSince1970);
  }
  if (const auto* real = ours.get<double>()) {
    const auto* other = theirs.get<double>();
    return other && sameDouble(*real, *other);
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

// libplist's reading of a binary list, as values; nothing when it reads none.
std::optional<Value> readByLibplist(std::string_view bytes) {
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const std::unique_ptr<void, PlistDeleter> owner(root);
  if (!root) return std::nullopt;
  return valueOf(root);
}

// libplist's writing of a binary list from its reading of one.
std::optional<std::string> rewrittenByLibplist(std::string_view bytes) {
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const std::unique_ptr<void, PlistDeleter> owner(root);
  if (!root) return std::nullopt;
  char* written = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &written, &length);
  const std::unique_ptr<char, FreeDeleter> writtenOwner(written);
  if (!written) return std::nullopt;
  return std::string(written, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vnp::fnd::BinaryPropertyListReader reader(bytes);
  const auto ours = reader.read();
  if (!ours) return 0;
  // What our reader reads, our writer writes, and our reader reads that back equal within its
  // budget: the writer shares nothing.
  vnp::fnd::BinaryPropertyListWriter writer;
  const auto written = writer.write(*ours);
  if (!written) __builtin_trap();
  vnp::fnd::BinaryPropertyListReader ourReadBack(*written);
  if (const auto back = ourReadBack.read(); !back || !same(*ours, *back)) __builtin_trap();
  if (differsByDesign(*ours)) return 0;
  const auto theirs = readByLibplist(bytes);
  if (!theirs) return 0;
  if (!same(*ours, *theirs)) __builtin_trap();

  const auto readBack = readByLibplist(*written);
  if (!readBack || !same(*ours, *readBack)) __builtin_trap();

  const auto theirsWritten = rewrittenByLibplist(bytes);
  if (!theirsWritten) return 0;
  vnp::fnd::BinaryPropertyListReader rereader(*theirsWritten);
  if (const auto reread = rereader.read(); reread && !same(*ours, *reread)) __builtin_trap();
  return 0;
}
