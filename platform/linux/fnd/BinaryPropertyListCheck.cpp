#include "BinaryPropertyListCheck.h"

#include <algorithm>
#include <vector>

#include "vnbase/bytes/ByteReader.h"

namespace vnp::fnd {

namespace {

// What the library builds from a list is bounded by the list's size. It allocates about this many
// bytes for each value it makes (a dictionary's keys included), and a copy of each text or data
// beside it, at each reference to a shared one too; the values read from its tree, built while it
// still holds it, copy each text and data once more. A list that shares nothing builds no more
// than 27 bytes for each of its own: every value but the top one takes a reference, a marker and
// a table entry, two bytes each once the list holds more than 256 objects (fewer fit the
// allowance). A list that names its shared objects more often than that is refused, however its
// offset table names them. A read's time and memory go with what it builds.
constexpr std::uint64_t kValueBytes = 96;
constexpr std::uint64_t kCopyBytes = 32;
constexpr std::uint64_t kBuiltPerListByte = 32;
constexpr std::uint64_t kBuiltAllowance = 64 * 1024;
constexpr std::size_t kTrailerSize = 32;

constexpr std::uint8_t kData = 0x4;
constexpr std::uint8_t kASCIIText = 0x5;
constexpr std::uint8_t kUTF16Text = 0x6;
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDictionary = 0xD;

constexpr std::uint32_t kUnknown = ~0u;
constexpr std::uint32_t kOnPath = ~0u - 1;

constexpr const char* kTooManyValues = "shared objects that make too many values";
constexpr const char* kTooManyBytes = "shared objects that make too many bytes";
constexpr const char* kTooDeep = "too deeply nested content";

}  // namespace

BinaryPropertyListCheck::BinaryPropertyListCheck(std::string_view data)
    : data_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
      largestValues_((kBuiltPerListByte * data.size() + kBuiltAllowance) / kValueBytes),
      largestBytes_(kBuiltPerListByte * data.size() + kBuiltAllowance) {
  fault_ = judge();
}

std::optional<std::string> BinaryPropertyListCheck::judge() {
  if (data_.size() < 8 + kTrailerSize) return std::nullopt;
  objects_ = data_.first(data_.size() - kTrailerSize);
  vnbase::ByteReader trailer(data_, objects_.size());
  trailer.skip(6);
  offsetSize_ = trailer.u8();
  refSize_ = trailer.u8();
  count_ = trailer.bigEndian64();
  const std::uint64_t top = trailer.bigEndian64();
  table_ = trailer.bigEndian64();
  if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
  if (table_ >= objects_.size() || count_ > (objects_.size() - table_) / offsetSize_) return std::nullopt;
  // Every read below is within the bounds checked here or where it is made; a read past them
  // would be a fault of this check, and refuses the list rather than let it through unjudged.
  try {
    return walk(top);
  } catch (const vnbase::UnreadableBytes& failure) {
    return failure.what();
  }
}

// The tree the library would build from the top object is refused when it is deeper than we read,
// or larger than the list by far. Objects may be shared, and the library builds a shared one anew
// at each reference, so a few hundred bytes of arrays that each hold the next one twice would make
// billions of values. Each object's height (the levels below it), values and bytes are found once,
// walking with a stack of our own; a path that comes back to an object on it is left to the
// library, which refuses it. A dictionary's keys are judged when it is first reached.
std::optional<std::string> BinaryPropertyListCheck::walk(std::uint64_t top) {
  if (top >= count_) return std::nullopt;
  struct Step {
    std::uint64_t object;
    Run contained;          // the references to the contained objects (a dictionary's values)
    std::uint64_t next;     // the contained object to look at next
    std::uint32_t highest;  // the height of the contained objects seen so far, plus one
    std::uint64_t values;   // the values made so far, this object's own (and its keys) included
    std::uint64_t bytes;    // the bytes built so far, likewise
  };
  std::vector<Step> path;
  const auto enter = [&](std::uint64_t index) -> std::optional<std::string> {
    const auto found = object(index);
    std::uint64_t values = 1;
    std::uint64_t bytes = kValueBytes;
    if (found && found->type == kDictionary) {
      if (auto fault = keysFault(*found, values, bytes)) return fault;
    } else if (found) {
      bytes = builtBytes(*found);
    }
    seen_[index].height = kOnPath;
    path.push_back({index, found ? contained(*found).value_or(Run{0, 0}) : Run{0, 0}, 0, 0, values, bytes});
    if (values > largestValues_) return kTooManyValues;
    if (bytes > largestBytes_) return kTooManyBytes;
    return std::nullopt;
  };
  if (auto fault = enter(top)) return fault;
  while (!path.empty()) {
    Step& step = path.back();
    if (step.next == step.contained.count) {
      const Step done = step;
      seen_[done.object] = {done.values, done.bytes, done.highest, seen_[done.object].keyChecked};
      path.pop_back();
      if (path.empty()) break;
      path.back().highest = std::max(path.back().highest, done.highest + 1);
      path.back().values += done.values;
      path.back().bytes += done.bytes;
      if (path.back().values > largestValues_) return kTooManyValues;
      if (path.back().bytes > largestBytes_) return kTooManyBytes;
      continue;
    }
    if (!followed()) return kTooManyValues;
    const std::uint64_t child = reference(step.contained.start + step.next * refSize_);
    ++step.next;
    if (child >= count_) continue;
    const auto known = seen_.find(child);
    const std::uint32_t height = known == seen_.end() ? kUnknown : known->second.height;
    if (height == kOnPath) continue;
    if (height != kUnknown) {
      // The child lies as deep as the path is long.
      if (path.size() + height > static_cast<std::size_t>(kPropertyListMaximumDepth)) return kTooDeep;
      step.highest = std::max(step.highest, height + 1);
      step.values += known->second.values;
      step.bytes += known->second.bytes;
      if (step.values > largestValues_) return kTooManyValues;
      if (step.bytes > largestBytes_) return kTooManyBytes;
      continue;
    }
    if (path.size() > static_cast<std::size_t>(kPropertyListMaximumDepth)) return kTooDeep;
    if (auto fault = enter(child)) return fault;
  }
  return std::nullopt;
}

// Counts one more reference followed; false once they are more than the list may make values.
bool BinaryPropertyListCheck::followed() { return ++references_ <= largestValues_; }

// The keys are judged whenever they are there, even if the values after them are not; what the
// library makes of them (a key and a copy of its text at each reference) is added to `values` and
// `bytes`.
std::optional<std::string> BinaryPropertyListCheck::keysFault(const Object& dictionary, std::uint64_t& values,
                                                              std::uint64_t& bytes) {
  const auto keys = content(dictionary, refSize_);
  if (!keys) return std::nullopt;
  for (std::uint64_t key = 0; key < keys->count; ++key) {
    if (!followed()) return kTooManyValues;
    const std::uint64_t index = reference(keys->start + key * refSize_);
    if (auto fault = keyFault(index)) return fault;
    if (index >= count_) continue;
    ++values;
    bytes += seen_[index].bytes;
  }
  return std::nullopt;
}

std::optional<std::string> BinaryPropertyListCheck::keyFault(std::uint64_t index) {
  if (index >= count_) return std::nullopt;
  Seen& seen = seen_[index];
  if (seen.keyChecked) return std::nullopt;
  seen.keyChecked = true;
  const auto key = object(index);
  if (!key) return std::nullopt;
  // ASCII text (1 byte a character) or UTF-16 (2 bytes a unit).
  if (key->type != kASCIIText && key->type != kUTF16Text) return "a dictionary key that is not a text";
  seen.bytes = builtBytes(*key);
  const std::size_t unit = key->type == kASCIIText ? 1 : 2;
  const auto text = content(*key, unit);
  if (!text) return std::nullopt;
  // Distinct keys of a list as writers make it lie apart, so their characters are no more than its
  // bytes; more means keys made to overlap, each a window on the same run of bytes.
  keyBytes_ += text->count * unit;
  if (keyBytes_ > objects_.size()) return "dictionary keys that overlap";
  vnbase::ByteReader characters(objects_, text->start);
  for (std::uint64_t at = 0; at < text->count; ++at) {
    if (characters.bigEndian(static_cast<int>(unit)) == 0) return "a dictionary key with a NUL character";
  }
  return std::nullopt;
}

// What a read allocates for the object itself: its value, and two copies (the library's and the
// value read from it) of a text's characters (UTF-16 becomes UTF-8, up to three bytes a unit) or
// of data.
std::uint64_t BinaryPropertyListCheck::builtBytes(const Object& object) const {
  if (object.type != kData && object.type != kASCIIText && object.type != kUTF16Text) return kValueBytes;
  const auto run = content(object, object.type == kUTF16Text ? 2 : 1);
  if (!run) return kValueBytes;
  return kValueBytes + 2 * (kCopyBytes + run->count * (object.type == kUTF16Text ? 3 : 1));
}

// The object at the index of the offset table, or nothing when its offset lies past the objects.
std::optional<BinaryPropertyListCheck::Object> BinaryPropertyListCheck::object(std::uint64_t index) const {
  const std::uint64_t offset =
      vnbase::ByteReader(data_, table_ + index * offsetSize_).bigEndian(static_cast<int>(offsetSize_));
  if (offset >= objects_.size()) return std::nullopt;
  return Object{static_cast<std::uint8_t>(objects_[offset] >> 4), offset};
}

// The object's count (in its marker, or an integer after it) and where its items start; nothing
// when the count is damaged or its items of `itemSize` bytes run past the objects.
std::optional<BinaryPropertyListCheck::Run> BinaryPropertyListCheck::content(const Object& object,
                                                                             std::size_t itemSize) const {
  vnbase::ByteReader reader(objects_, object.offset);
  std::uint64_t count = reader.u8() & 0x0F;
  if (count == 0x0F) {
    if (reader.remaining() == 0) return std::nullopt;
    const std::uint8_t integer = reader.u8();
    const std::size_t size = std::size_t{1} << (integer & 0x0F);
    if (integer >> 4 != 0x1 || size > reader.remaining()) return std::nullopt;
    // The library takes a count of more than eight bytes by its low eight, as it reads the items.
    if (size > 8) reader.skip(size - 8);
    count = reader.bigEndian(static_cast<int>(std::min<std::size_t>(size, 8)));
  }
  if (count > reader.remaining() / itemSize) return std::nullopt;
  return Run{reader.offset(), count};
}

// The references to what an array, set or dictionary contains (a dictionary's values follow its
// keys, which are texts); nothing for any other object, or a damaged one.
std::optional<BinaryPropertyListCheck::Run> BinaryPropertyListCheck::contained(const Object& container) const {
  if (container.type != kArray && container.type != kSet && container.type != kDictionary) return std::nullopt;
  const bool dictionary = container.type == kDictionary;
  auto references = content(container, dictionary ? 2 * refSize_ : refSize_);
  if (references && dictionary) references->start += references->count * refSize_;
  return references;
}

std::uint64_t BinaryPropertyListCheck::reference(std::size_t at) const {
  return vnbase::ByteReader(objects_, at).bigEndian(static_cast<int>(refSize_));
}

}  // namespace vnp::fnd
