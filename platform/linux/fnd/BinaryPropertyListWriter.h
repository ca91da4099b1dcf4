// The writer of binary property lists ("bplist00"), the pair of BinaryPropertyListReader: what it
// writes reads back equal, and what the form cannot carry (null, a URL, a date that is not finite,
// a text that is not UTF-8) or the reader would not read (nesting past its depth) is refused, never
// written. A date is held as its seconds from 2001 in a
// 64-bit float, the form's own: a date of whole seconds comes back exact, a fraction to the
// precision a double keeps at that distance from 2001. Every value is written where it stands,
// none shared, so reading the list makes no more values than it holds objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

enum class BinaryObject : std::uint8_t;

class BinaryPropertyListWriter {
 public:
  // The list's bytes, or nothing when fault() says why the value cannot be written.
  std::optional<std::string> write(const cf::Value& value);
  const std::string& fault() const { return fault_; }

 private:
  bool measure(const cf::Value& value, int depth);
  bool measureText(std::string_view text);
  std::uint64_t append(const cf::Value& value);
  std::uint64_t appendText(std::string_view text);
  std::uint64_t appendReferences(BinaryObject type, std::uint64_t count, const std::vector<std::uint64_t>& references);
  std::uint64_t startObject();
  void appendMarker(BinaryObject type, std::uint64_t count);
  void appendNumber(std::uint64_t value, int size);
  bool fail(std::string reason);

  std::string out_;
  std::string fault_;
  std::uint64_t objects_ = 0;
  int referenceSize_ = 1;
  std::vector<std::uint64_t> offsets_;
};

}  // namespace vnp::fnd
