// The reader of binary property lists ("bplist00"). One walk from the top object builds the values
// and counts what bounds them as it builds them: the bytes they hold (each value priced with its
// storage: its slot, its buffer, its heap blocks) and the depth of nesting. An object the list names
// many times is built, and priced, at each naming, so what the count allows is what is held,
// however the list shares its objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

class BinaryPropertyListReader {
 public:
  explicit BinaryPropertyListReader(std::string_view data);

  // The list's value, or nothing when fault() says why it is not one.
  std::optional<cf::Value> read();
  const std::string& fault() const { return fault_; }

  // The bytes the values built hold, as priced when they were built, before the read ended or
  // stopped: what its time and memory go with.
  std::uint64_t held() const { return held_; }

 private:
  // An object's marker, split, and where its content starts.
  struct Object {
    std::uint8_t type;  // the marker's high half
    std::uint8_t size;  // its low half: a count, or the size of a number
    std::size_t content;
  };

  std::nullopt_t refuse(std::string reason);
  bool readTrailer();
  bool holds(std::uint64_t bytes);
  std::optional<cf::Value> valueOf(std::uint64_t index, int depth);
  std::optional<cf::Value> arrayOf(const Object& object, int depth);
  std::optional<cf::Value> dictionaryOf(const Object& object, int depth);
  std::optional<std::string> keyOf(std::uint64_t index);
  std::optional<std::string> textOf(const Object& object);
  std::optional<Object> object(std::uint64_t index);
  std::optional<std::span<const std::uint8_t>> items(const Object& object, std::size_t itemSize);
  std::uint64_t reference(std::span<const std::uint8_t> references, std::uint64_t at) const;

  std::span<const std::uint8_t> data_;
  std::span<const std::uint8_t> objects_;  // from the start to the offset table
  std::size_t offsetSize_ = 0;
  std::size_t referenceSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t held_ = 0;
  std::string fault_;
};

}  // namespace vnp::fnd
