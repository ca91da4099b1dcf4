#include "BinaryPropertyListReader.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "PropertyListLimits.h"
#include "UTF8Text.h"
#include "vnbase/bytes/ByteReader.h"

namespace vnp::fnd {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// What a read may hold is bounded by the list's size: its values, each priced with its storage as
// it is built, may hold this many bytes for each of the list's own. A plain list holds a few; a
// list that names shared objects over and over (each time building them anew) is stopped here,
// however it shares them, and its time goes with what it holds. No fixed sum is added: the
// smallest list allows a kilobyte, more than the few values it can name hold.
constexpr std::uint64_t kHeldPerListByte = 32;

// The storage a value takes as it is built. Every value is a slot: in its array's buffer, in its
// dictionary's entry, or the top one's own. A heap block takes what the allocator lays out for it:
// its bytes and an 8-byte header in steps of 16, and 32 at least. A short text lies in its slot.
constexpr std::uint64_t kSlot = sizeof(cf::Value);

constexpr std::uint64_t heapBytes(std::uint64_t bytes) {
  return bytes == 0 ? 0 : std::max<std::uint64_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// A dictionary's entry: a tree node holding its key and its value, and the node's colour and links.
constexpr std::uint64_t kEntry = heapBytes(sizeof(cf::Dict::value_type) + 4 * sizeof(void*));

std::uint64_t textBytes(std::uint64_t bytes) {
  static const std::uint64_t inPlace = std::string().capacity();
  return bytes <= inPlace ? 0 : heapBytes(bytes + 1);
}

constexpr std::uint8_t kSimple = 0x0;
constexpr std::uint8_t kInteger = 0x1;
constexpr std::uint8_t kReal = 0x2;
constexpr std::uint8_t kDate = 0x3;
constexpr std::uint8_t kData = 0x4;
constexpr std::uint8_t kASCIIText = 0x5;
constexpr std::uint8_t kUTF16Text = 0x6;
constexpr std::uint8_t kUID = 0x8;
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDictionary = 0xD;

constexpr const char* kHoldsTooMuch = "values that would hold more than 32 bytes for each byte of the list";
constexpr const char* kPastTheObjects = "an object that runs past the objects";

}  // namespace

BinaryPropertyListReader::BinaryPropertyListReader(std::string_view data)
    : data_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) {}

std::optional<cf::Value> BinaryPropertyListReader::read() {
  fault_.clear();
  held_ = 0;
  if (!readTrailer() || !holds(kSlot)) return std::nullopt;
  return valueOf(top_, 0);
}

// A failure at any depth is told by nothing coming back, all the way up: a refusal costs no more
// the deeper it is found.
std::nullopt_t BinaryPropertyListReader::refuse(std::string reason) {
  fault_ = std::move(reason);
  return std::nullopt;
}

// The trailer, the list's last 32 bytes: six unused, the sizes of an offset and of a reference,
// then in eight bytes each the number of objects, the top object's and the offset table's offset.
// The objects lie between the header and the table.
bool BinaryPropertyListReader::readTrailer() {
  const std::string_view bytes(reinterpret_cast<const char*>(data_.data()), data_.size());
  if (data_.size() < kMagic.size() + kTrailerSize || !bytes.starts_with(kMagic)) {
    refuse("no header and trailer");
    return false;
  }
  const std::size_t trailerAt = data_.size() - kTrailerSize;
  vnbase::ByteReader trailer(data_, trailerAt);
  trailer.skip(6);
  offsetSize_ = trailer.u8();
  referenceSize_ = trailer.u8();
  count_ = trailer.bigEndian64();
  top_ = trailer.bigEndian64();
  table_ = trailer.bigEndian64();
  if (offsetSize_ < 1 || offsetSize_ > 8) {
    refuse("an offset size of " + std::to_string(offsetSize_) + " bytes");
  } else if (referenceSize_ < 1 || referenceSize_ > 8) {
    refuse("a reference size of " + std::to_string(referenceSize_) + " bytes");
  } else if (table_ <= kMagic.size() || table_ > trailerAt || count_ > (trailerAt - table_) / offsetSize_) {
    refuse("an offset table outside the list");
  } else if (top_ >= count_) {
    refuse("a top object outside the offset table");
  }
  objects_ = data_.first(std::min<std::uint64_t>(table_, data_.size()));
  return fault_.empty();
}

// Counts what is about to be held, or refuses it when the list may not hold that much.
bool BinaryPropertyListReader::holds(std::uint64_t bytes) {
  if (bytes > kHeldPerListByte * data_.size() - held_) {
    refuse(kHoldsTooMuch);
    return false;
  }
  held_ += bytes;
  return true;
}

// The value of the object at the index of the offset table, which its container has counted.
std::optional<cf::Value> BinaryPropertyListReader::valueOf(std::uint64_t index, int depth) {
  const auto found = object(index);
  if (!found) return std::nullopt;
  const auto number = [&](std::size_t size) -> std::optional<std::uint64_t> {
    if (size > objects_.size() - found->content) return refuse(kPastTheObjects);
    // Of sixteen bytes, the low eight: how a 64-bit integer too large for a signed one is written.
    const std::size_t low = std::min<std::size_t>(size, 8);
    return vnbase::ByteReader(objects_, found->content + size - low).bigEndian(static_cast<int>(low));
  };
  std::optional<std::uint64_t> bits;
  switch (found->type) {
    case kSimple:
      if (found->size == 0x8) return false;
      if (found->size == 0x9) return true;
      return refuse("a null or fill object, which is no value");
    case kInteger:
      if (found->size > 4) return refuse("an integer of more than 16 bytes");
      if (!(bits = number(std::size_t{1} << found->size))) return std::nullopt;
      return static_cast<std::int64_t>(*bits);
    case kReal:
      if (found->size != 2 && found->size != 3)
        return refuse("a real of " + std::to_string(1 << found->size) + " bytes");
      if (!(bits = number(std::size_t{1} << found->size))) return std::nullopt;
      if (found->size == 2) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits)));
      return std::bit_cast<double>(*bits);
    case kDate:
      if (found->size != 3) return refuse("a date of " + std::to_string(1 << found->size) + " bytes");
      if (!(bits = number(8))) return std::nullopt;
      if (!std::isfinite(std::bit_cast<double>(*bits))) return refuse(kPropertyListDateNotFinite);
      return cf::Date{kReferenceDateOffset + std::bit_cast<double>(*bits)};
    case kData: {
      const auto bytes = items(*found, 1);
      if (!bytes || !holds(heapBytes(bytes->size()))) return std::nullopt;
      return cf::Data(bytes->begin(), bytes->end());
    }
    case kASCIIText:
    case kUTF16Text:
      return textOf(*found);
    case kUID:
      if (found->size > 7) return refuse("a UID of more than 8 bytes");
      if (!(bits = number(found->size + 1u))) return std::nullopt;
      return static_cast<std::int64_t>(*bits);
    case kArray:
    case kSet:
      return arrayOf(*found, depth);
    case kDictionary:
      return dictionaryOf(*found, depth);
    default:
      return refuse("an object of unknown type " + std::to_string(found->type));
  }
}

// A set is read as an array: values have no set.
std::optional<cf::Value> BinaryPropertyListReader::arrayOf(const Object& object, int depth) {
  if (depth > kPropertyListMaximumDepth) return refuse(kPropertyListTooDeep);
  const auto references = items(object, referenceSize_);
  if (!references) return std::nullopt;
  const std::uint64_t count = references->size() / referenceSize_;
  // The items' slots are counted before room is made for them.
  if (!holds(heapBytes(count * kSlot))) return std::nullopt;
  cf::Array array;
  array.reserve(count);
  for (std::uint64_t item = 0; item < count; ++item) {
    auto value = valueOf(reference(*references, item), depth + 1);
    if (!value) return std::nullopt;
    array.push_back(std::move(*value));
  }
  return array;
}

// The references to the keys, then those to the values. A key met again replaces the value before.
std::optional<cf::Value> BinaryPropertyListReader::dictionaryOf(const Object& object, int depth) {
  if (depth > kPropertyListMaximumDepth) return refuse(kPropertyListTooDeep);
  const auto references = items(object, 2 * referenceSize_);
  if (!references) return std::nullopt;
  const std::uint64_t count = references->size() / (2 * referenceSize_);
  if (!holds(count * kEntry)) return std::nullopt;
  cf::Dict dictionary;
  for (std::uint64_t entry = 0; entry < count; ++entry) {
    auto key = keyOf(reference(*references, entry));
    if (!key) return std::nullopt;
    auto value = valueOf(reference(*references, count + entry), depth + 1);
    if (!value) return std::nullopt;
    dictionary.insert_or_assign(std::move(*key), std::move(*value));
  }
  return dictionary;
}

std::optional<std::string> BinaryPropertyListReader::keyOf(std::uint64_t index) {
  const auto found = object(index);
  if (!found) return std::nullopt;
  if (found->type != kASCIIText && found->type != kUTF16Text) return refuse("a dictionary key that is not a text");
  return textOf(*found);
}

// ASCII as it is, a byte a character; UTF-16 (big-endian) as UTF-8. Every character is kept, NUL
// too. Bytes past ASCII in an ASCII text are kept where they are UTF-8, as such lists have always
// read; others are refused, as the writer could not write them back.
std::optional<std::string> BinaryPropertyListReader::textOf(const Object& object) {
  if (object.type == kASCIIText) {
    const auto characters = items(object, 1);
    if (!characters || !holds(textBytes(characters->size()))) return std::nullopt;
    std::string text(characters->begin(), characters->end());
    for (std::size_t at = 0; at < text.size();) {
      if (!nextCodePoint(text, at)) return refuse(kPropertyListTextNotUTF8);
    }
    return text;
  }
  const auto units = items(object, 2);
  if (!units) return std::nullopt;
  std::string text;
  text.reserve(units->size());
  for (std::size_t at = 0; at < units->size(); at += 2) {
    std::uint32_t character = static_cast<std::uint32_t>((*units)[at] << 8 | (*units)[at + 1]);
    if (character >= 0xD800 && character < 0xE000) {
      const bool high = character < 0xDC00;
      const std::uint32_t low =
          at + 3 < units->size() ? static_cast<std::uint32_t>((*units)[at + 2] << 8 | (*units)[at + 3]) : 0;
      if (!high || low < 0xDC00 || low >= 0xE000) return refuse("a text with half of a UTF-16 pair");
      character = 0x10000 + ((character - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    utf8proc_uint8_t encoded[4];
    text.append(reinterpret_cast<const char*>(encoded),
                static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(character), encoded)));
  }
  // Its room, which may exceed its bytes, is what it holds.
  if (!holds(textBytes(text.capacity()))) return std::nullopt;
  return text;
}

// The object at the index of the offset table: its marker, which lies among the objects.
std::optional<BinaryPropertyListReader::Object> BinaryPropertyListReader::object(std::uint64_t index) {
  if (index >= count_) return refuse("a reference outside the offset table");
  const std::uint64_t offset =
      vnbase::ByteReader(data_, table_ + index * offsetSize_).bigEndian(static_cast<int>(offsetSize_));
  if (offset < kMagic.size() || offset >= table_) return refuse("an offset outside the objects");
  const std::uint8_t marker = objects_[offset];
  return Object{static_cast<std::uint8_t>(marker >> 4), static_cast<std::uint8_t>(marker & 0x0F),
                static_cast<std::size_t>(offset) + 1};
}

// The object's items of `itemSize` bytes. Their count is the marker's low half, or past 14 an
// integer object after the marker, of any of its sizes (1 to 32,768 bytes), whose bytes are read
// at each naming and so priced as if held.
std::optional<std::span<const std::uint8_t>> BinaryPropertyListReader::items(const Object& object,
                                                                             std::size_t itemSize) {
  std::span<const std::uint8_t> rest = objects_.subspan(object.content);
  std::uint64_t count = object.size;
  if (count == 0x0F) {
    if (rest.empty()) return refuse(kPastTheObjects);
    if (rest[0] >> 4 != kInteger) return refuse("a count that is not an integer");
    const std::size_t size = std::size_t{1} << (rest[0] & 0x0F);
    if (size >= rest.size()) return refuse(kPastTheObjects);
    if (!holds(size)) return std::nullopt;
    count = 0;
    for (const std::uint8_t digit : rest.subspan(1, size)) {
      if (count >> 56 != 0) return refuse(kPastTheObjects);
      count = count << 8 | digit;
    }
    rest = rest.subspan(1 + size);
  }
  if (count > rest.size() / itemSize) return refuse(kPastTheObjects);
  return rest.first(count * itemSize);
}

std::uint64_t BinaryPropertyListReader::reference(std::span<const std::uint8_t> references, std::uint64_t at) const {
  return vnbase::ByteReader(references, at * referenceSize_).bigEndian(static_cast<int>(referenceSize_));
}

}  // namespace vnp::fnd
