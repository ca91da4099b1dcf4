#include "BinaryPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

#include "PropertyListLimits.h"
#include "UTF8Text.h"

namespace vnp::fnd {

// The high half of an object's marker.
enum class BinaryObject : std::uint8_t {
  simple = 0x0,
  integer = 0x1,
  real = 0x2,
  date = 0x3,
  data = 0x4,
  asciiText = 0x5,
  utf16Text = 0x6,
  array = 0xA,
  dictionary = 0xD,
};

namespace {

constexpr std::string_view kBinaryListMagic = "bplist00";

// The fewest of 1, 2, 4 or 8 bytes that hold the number.
int bytesHolding(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

char markerOf(BinaryObject type, unsigned low) { return static_cast<char>(static_cast<unsigned>(type) << 4 | low); }

// The low half of an integer's marker: its size as a power of two.
unsigned sizeExponent(int size) { return static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(size))); }

}  // namespace

std::optional<std::string> BinaryPropertyListWriter::write(const cf::Value& value) {
  out_.clear();
  fault_.clear();
  offsets_.clear();
  objects_ = 0;
  if (!measure(value, 0)) return std::nullopt;
  referenceSize_ = bytesHolding(objects_ - 1);
  offsets_.reserve(objects_);
  out_ += kBinaryListMagic;
  const std::uint64_t top = append(value);
  // The trailer: six unused bytes, the sizes of an offset and of a reference, then the number of
  // objects, the top object's index and where the offset table starts.
  const std::uint64_t table = out_.size();
  const int offsetSize = bytesHolding(table);
  for (const std::uint64_t offset : offsets_) appendNumber(offset, offsetSize);
  out_.append(6, '\0');
  out_ += static_cast<char>(offsetSize);
  out_ += static_cast<char>(referenceSize_);
  appendNumber(objects_, 8);
  appendNumber(top, 8);
  appendNumber(table, 8);
  return std::move(out_);
}

bool BinaryPropertyListWriter::fail(std::string reason) {
  fault_ = std::move(reason);
  return false;
}

// Refuses what the form cannot carry before a byte is written, and counts the objects, whose
// number sets the size of a reference.
bool BinaryPropertyListWriter::measure(const cf::Value& value, int depth) {
  ++objects_;
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return measureText(v);
        } else if constexpr (std::is_same_v<T, cf::Date>) {
          if (!std::isfinite(v.secondsSince1970)) return fail(kPropertyListDateNotFinite);
        } else if constexpr (std::is_same_v<T, cf::Array>) {
          if (depth > kPropertyListMaximumDepth) return fail(kPropertyListTooDeep);
          for (const auto& item : v) {
            if (!measure(item, depth + 1)) return false;
          }
        } else if constexpr (std::is_same_v<T, cf::Dict>) {
          if (depth > kPropertyListMaximumDepth) return fail(kPropertyListTooDeep);
          for (const auto& [key, item] : v) {
            ++objects_;
            if (!measureText(key) || !measure(item, depth + 1)) return false;
          }
        } else if constexpr (std::is_same_v<T, cf::URL>) {
          return fail("a URL has no property-list form");
        } else if constexpr (std::is_same_v<T, cf::Null>) {
          return fail("null has no property-list form");
        }
        return true;
      },
      value.storage());
}

// A text is written as UTF-16, which has no form for bytes that are not UTF-8.
bool BinaryPropertyListWriter::measureText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!nextCodePoint(text, at)) return fail(kPropertyListTextNotUTF8);
  }
  return true;
}

// Writes the value's objects, each after the objects it names so that their indices are known, and
// gives the index of its own.
std::uint64_t BinaryPropertyListWriter::append(const cf::Value& value) {
  return std::visit(
      [&](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return appendText(v);
        } else if constexpr (std::is_same_v<T, cf::Array>) {
          std::vector<std::uint64_t> references;
          references.reserve(v.size());
          for (const auto& item : v) references.push_back(append(item));
          return appendReferences(BinaryObject::array, v.size(), references);
        } else if constexpr (std::is_same_v<T, cf::Dict>) {
          // The keys' references, then the values'.
          std::vector<std::uint64_t> references(2 * v.size());
          std::size_t entry = 0;
          for (const auto& [key, item] : v) {
            references[entry] = appendText(key);
            references[v.size() + entry] = append(item);
            ++entry;
          }
          return appendReferences(BinaryObject::dictionary, v.size(), references);
        } else {
          const std::uint64_t index = startObject();
          if constexpr (std::is_same_v<T, bool>) {
            out_ += markerOf(BinaryObject::simple, v ? 0x9 : 0x8);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            // Integers of one to four bytes are unsigned; a negative one takes eight.
            const auto bits = static_cast<std::uint64_t>(v);
            const int size = v < 0 ? 8 : bytesHolding(bits);
            out_ += markerOf(BinaryObject::integer, sizeExponent(size));
            appendNumber(bits, size);
          } else if constexpr (std::is_same_v<T, double>) {
            out_ += markerOf(BinaryObject::real, 3);
            appendNumber(std::bit_cast<std::uint64_t>(v), 8);
          } else if constexpr (std::is_same_v<T, cf::Date>) {
            out_ += markerOf(BinaryObject::date, 3);
            appendNumber(std::bit_cast<std::uint64_t>(v.secondsSince1970 - kReferenceDateOffset), 8);
          } else if constexpr (std::is_same_v<T, cf::Data>) {
            appendMarker(BinaryObject::data, v.size());
            out_.append(reinterpret_cast<const char*>(v.data()), v.size());
          }
          return index;
        }
      },
      value.storage());
}

// ASCII as it is, a byte a character; any other text as big-endian UTF-16.
std::uint64_t BinaryPropertyListWriter::appendText(std::string_view text) {
  const std::uint64_t index = startObject();
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    appendMarker(BinaryObject::asciiText, text.size());
    out_ += text;
    return index;
  }
  std::u16string units;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t point = *nextCodePoint(text, at);
    if (point < 0x10000) {
      units += static_cast<char16_t>(point);
    } else {
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    }
  }
  appendMarker(BinaryObject::utf16Text, units.size());
  for (const char16_t unit : units) appendNumber(unit, 2);
  return index;
}

std::uint64_t BinaryPropertyListWriter::appendReferences(BinaryObject type, std::uint64_t count,
                                                         const std::vector<std::uint64_t>& references) {
  const std::uint64_t index = startObject();
  appendMarker(type, count);
  for (const std::uint64_t reference : references) appendNumber(reference, referenceSize_);
  return index;
}

std::uint64_t BinaryPropertyListWriter::startObject() {
  offsets_.push_back(out_.size());
  return offsets_.size() - 1;
}

// The marker with the count in its low half, or past 14 in an integer object after it.
void BinaryPropertyListWriter::appendMarker(BinaryObject type, std::uint64_t count) {
  if (count < 0xF) {
    out_ += markerOf(type, static_cast<unsigned>(count));
    return;
  }
  out_ += markerOf(type, 0xF);
  const int size = bytesHolding(count);
  out_ += markerOf(BinaryObject::integer, sizeExponent(size));
  appendNumber(count, size);
}

// Big-endian, in `size` bytes.
void BinaryPropertyListWriter::appendNumber(std::uint64_t value, int size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out_ += static_cast<char>(value >> shift);
}

}  // namespace vnp::fnd
