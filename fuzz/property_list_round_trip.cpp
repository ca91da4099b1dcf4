// Builds a value from the input, writes it with the library's property-list writer in each form and
// reads it back with its reader: the value comes back equal, or the write refuses it with a reason.
// A list written that reads back different, or not at all, aborts. The values reach every limit
// the pair has: containers of up to 65,535 items, nesting up to and past the deepest allowed, dates
// from far before the year 0000 to far past 9999 (and any double), texts of every class of
// character.
//
// Equal is exact but for what a form keeps of a date: the XML form holds whole seconds (the second
// the date lies in), the binary form the seconds from 2001 as a double.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/fnd/PropertyListLimits.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using vnp::cf::Value;
using vnp::fnd::kReferenceDateOffset;
using vnp::fnd::PropertyListFormat;

// The input read from the front; past its end every byte is 0, which ends each container.
class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool done() const { return at_ >= size_; }

  template <typename T>
  T raw() {
    std::uint8_t bytes[sizeof(T)];
    for (auto& b : bytes) b = byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // Bytes as they come (controls, bytes that are not UTF-8) or code points made UTF-8, each of a
  // class a byte picks: controls, printable ASCII (the markup's own characters among it), the C1
  // controls, the rest of the first plane (surrogates, U+FFFE and U+FFFF among it) or beyond it.
  std::string text() {
    const std::uint8_t header = byte();
    const std::size_t length = header & 0x7F;
    std::string text;
    if ((header & 0x80) == 0) {
      for (std::size_t index = 0; index < length && !done(); ++index) text += static_cast<char>(byte());
      return text;
    }
    for (std::size_t index = 0; index < length && !done(); ++index) {
      const std::uint8_t type = byte();
      const auto bits = raw<std::uint32_t>();
      static constexpr char32_t kClasses[][2] = {
          {0x00, 0x20},   {0x7F, 0x01},    {0x20, 0x5F},   {0x80, 0x20},
          {0xA0, 0xFF60}, {0xD800, 0x800}, {0xFFFE, 0x02}, {0x10000, 0x100000},
      };
      const auto& [first, count] = kClasses[type % std::size(kClasses)];
      appendUTF8(text, first + bits % count);
    }
    return text;
  }

 private:
  static void appendUTF8(std::string& text, char32_t point) {
    if (point < 0x80) {
      text += static_cast<char>(point);
    } else if (point < 0x800) {
      text += static_cast<char>(0xC0 | (point >> 6));
      text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      text += static_cast<char>(0xE0 | (point >> 12));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (point >> 18));
      text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A little deeper than any list may be, so nesting too deep is reached and refused too.
constexpr int kDeepest = vnp::fnd::kPropertyListMaximumDepth + 2;

// Dates from a little before the XML form's first to a little after its last, in seconds from 1970.
constexpr double kDatesFrom = vnp::fnd::kEarliestXMLDate - 1e9;
constexpr auto kDatesSpan = static_cast<std::uint64_t>(vnp::fnd::kLatestXMLDate + 1e9 - kDatesFrom);

Value valueFrom(Source& source, int depth);

// Containers one inside the other (fewer where the deepest would be passed), arrays or
// dictionaries of one key as `kind` says, around a value; made from the inside out, so the
// generator's own stack stays shallow. Half are a few levels deep, half any number up to past the
// deepest.
Value chainFrom(Source& source, int depth, std::uint8_t kind) {
  const int wanted = (kind & 0x40) != 0 ? source.raw<std::uint16_t>() % (kDeepest + 1) : source.byte() % 16;
  const int levels = std::min(wanted, kDeepest - depth);
  Value value = valueFrom(source, depth + levels);
  for (int level = 0; level < levels; ++level) {
    // Moved in, never copied from a list of one: a copy at each level would cost the square.
    if ((kind & 0x20) != 0) {
      vnp::cf::Dict outer;
      outer.emplace("k", std::move(value));
      value = std::move(outer);
    } else {
      vnp::cf::Array outer;
      outer.push_back(std::move(value));
      value = std::move(outer);
    }
  }
  return value;
}

Value valueFrom(Source& source, int depth) {
  const std::uint8_t kind = source.byte();
  switch (kind % 20) {
    case 0:
    case 1:
      return (kind & 0x20) != 0;
    case 2:
    case 3:
      return source.raw<std::int64_t>();
    case 4:
      return source.raw<double>();
    case 5:
    case 6:
    case 7:
      return source.text();
    case 8: {
      vnp::cf::Data data(source.raw<std::uint16_t>() % 1024);
      for (auto& byte : data) byte = source.byte();
      return data;
    }
    case 9: {
      // Dates across the calendar and past both ends of the XML form's years, dates a few seconds
      // from either end, any double; some with a fraction of a second.
      const double fraction = source.byte() / 256.0;
      switch ((kind >> 5) % 4) {
        case 0:
          return vnp::cf::Date{source.raw<double>()};
        case 1: {
          const double edge = (source.byte() & 1) != 0 ? vnp::fnd::kLatestXMLDate : vnp::fnd::kEarliestXMLDate;
          return vnp::cf::Date{edge + static_cast<std::int8_t>(source.byte()) + fraction};
        }
        default:
          return vnp::cf::Date{kDatesFrom + static_cast<double>(source.raw<std::uint64_t>() % kDatesSpan) + fraction};
      }
    }
    case 10:
    case 11:
    case 12: {
      vnp::cf::Array array;
      const int count = depth < kDeepest ? source.raw<std::uint16_t>() : 0;
      for (int index = 0; index < count && !source.done(); ++index) array.push_back(valueFrom(source, depth + 1));
      return array;
    }
    case 13:
    case 14:
    case 15: {
      vnp::cf::Dict dictionary;
      const int count = depth < kDeepest ? source.raw<std::uint16_t>() : 0;
      for (int index = 0; index < count && !source.done(); ++index) {
        std::string key = source.text();
        dictionary.insert_or_assign(std::move(key), valueFrom(source, depth + 1));
      }
      return dictionary;
    }
    case 16:
    case 17:
      return chainFrom(source, depth, kind);
    case 18:
      return vnp::cf::Null{};
    default:
      return vnp::cf::URL{source.text()};
  }
}

bool sameDouble(double written, double read) {
  if (std::isnan(written)) return std::isnan(read);
  return written == read && std::signbit(written) == std::signbit(read);
}

bool sameDate(double written, double read, PropertyListFormat format) {
  if (format == PropertyListFormat::xml) return std::floor(written) == read;
  return kReferenceDateOffset + (written - kReferenceDateOffset) == read;
}

// Each byte outside printable ASCII as \xHH.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
    out += c >= 0x20 && c < 0x7F ? std::string(1, c) : hex;
  }
  return out;
}

// A value shown well enough to tell it from what was read: its kind and, for scalars, what it holds.
std::string shown(const Value& value) {
  static constexpr const char* kKinds[] = {"bool", "integer", "real", "string", "data",
                                           "date", "array",   "dict", "null",   "URL"};
  std::string text = kKinds[value.storage().index()];
  char number[64] = "";
  if (const auto* flag = value.get<bool>()) std::snprintf(number, sizeof number, " %d", *flag);
  if (const auto* integer = value.get<std::int64_t>())
    std::snprintf(number, sizeof number, " %lld", static_cast<long long>(*integer));
  if (const auto* real = value.get<double>()) std::snprintf(number, sizeof number, " %.17g", *real);
  if (const auto* date = value.get<vnp::cf::Date>())
    std::snprintf(number, sizeof number, " %.17g", date->secondsSince1970);
  text += number;
  if (const auto* string = value.get<std::string>()) text += " \"" + escaped(*string) + "\"";
  if (const auto* data = value.get<vnp::cf::Data>()) text += " of " + std::to_string(data->size()) + " bytes";
  return text;
}

// Where the value read back first differs from the one written, and how; nothing when it does not.
std::optional<std::string> difference(const Value& written, const Value& read, PropertyListFormat format,
                                      const std::string& at = "top") {
  const auto differs = [&] { return at + ": wrote " + shown(written) + ", read " + shown(read); };
  if (written.storage().index() != read.storage().index()) return differs();
  if (const auto* real = written.get<double>()) {
    if (!sameDouble(*real, *read.get<double>())) return differs();
  } else if (const auto* date = written.get<vnp::cf::Date>()) {
    if (!sameDate(date->secondsSince1970, read.get<vnp::cf::Date>()->secondsSince1970, format)) return differs();
  } else if (const auto* array = written.get<vnp::cf::Array>()) {
    const auto& other = *read.get<vnp::cf::Array>();
    if (array->size() != other.size())
      return differs() + " (" + std::to_string(array->size()) + " against " + std::to_string(other.size()) + " values)";
    for (std::size_t index = 0; index < array->size(); ++index) {
      if (auto found = difference((*array)[index], other[index], format, at + "[" + std::to_string(index) + "]"))
        return found;
    }
  } else if (const auto* dictionary = written.get<vnp::cf::Dict>()) {
    const auto& other = *read.get<vnp::cf::Dict>();
    if (dictionary->size() != other.size())
      return differs() + " (" + std::to_string(dictionary->size()) + " against " + std::to_string(other.size()) +
             " keys)";
    for (auto mine = dictionary->begin(), theirs = other.begin(); mine != dictionary->end(); ++mine, ++theirs) {
      const std::string key = at + ".\"" + escaped(mine->first) + "\"";
      if (mine->first != theirs->first) return key + ": key read as \"" + escaped(theirs->first) + "\"";
      if (auto found = difference(mine->second, theirs->second, format, key)) return found;
    }
  } else if (!(written == read)) {
    return differs();
  }
  return std::nullopt;
}

[[noreturn]] void fail(const char* what, PropertyListFormat format, const std::string& detail) {
  std::fprintf(stderr, "%s list %s: %s\n", format == PropertyListFormat::xml ? "XML" : "binary", what, detail.c_str());
  std::abort();
}

std::string reasonOf(const vnp::fnd::ErrorRef& error) {
  if (!error) return {};
  return vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey).value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source source(data, size);
  const Value value = valueFrom(source, 0);
  for (const auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
    vnp::fnd::ErrorRef error;
    const auto bytes = vnp::fnd::PropertyListSerialization::dataWithPropertyList(value, format, &error);
    if (!bytes) {
      if (!error || error->code() != vnp::fnd::kPropertyListWriteInvalidError || reasonOf(error).empty()) {
        fail("refused without a reason", format, error ? error->description() : "no error");
      }
      continue;
    }
    PropertyListFormat found{};
    const auto back = vnp::fnd::PropertyListSerialization::propertyListWithData(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error, &found);
    if (!back) fail("written but not read back", format, reasonOf(error));
    if (found != format) fail("read back in the other form", format, "");
    if (auto found = difference(value, *back, format)) fail("read back different", format, *found);
  }
  return 0;
}
