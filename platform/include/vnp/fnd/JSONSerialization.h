// The platform's JSON reader: JSON text into cf::Value (objects become Dict, null becomes Null,
// integral numbers std::int64_t, other numbers double).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"

namespace vnp::fnd {

struct JSONMember;

// Stand-in only: the members a reader keeps of each object, by name, each with what it keeps of its
// own value's objects; array elements are read with their array's members. A member not named is
// parsed and dropped, so however many members an object has, its dictionary holds no more than
// the reader named, and building it costs no more than parsing it.
struct JSONMembers {
  std::vector<JSONMember> named;
  const JSONMember* find(std::string_view name) const;
};

struct JSONMember {
  std::string name;
  // Empty: a scalar value is kept whole, an object's members are all dropped.
  JSONMembers members;
};

class JSONSerialization {
 public:
  enum ReadingOptions : unsigned {
    none = 0,
    // Accept a top level other than an object or an array.
    fragmentsAllowed = 1u << 2,
  };

  // The value the UTF-8 text holds; no value and an error (Cocoa domain, code 3840) for text that
  // is not JSON, has anything but white space after the value, nests deeper than 512 levels or,
  // without fragmentsAllowed, whose top level is not an object or an array. Integers beyond the
  // 64-bit signed range become double.
  static std::optional<cf::Value> JSONObjectWithData(std::string_view data, unsigned options = none,
                                                     ErrorRef* error = nullptr);
  // Stand-in only: the same, keeping only the named members; the text is checked whole.
  static std::optional<cf::Value> JSONObjectWithData(std::string_view data, unsigned options, ErrorRef* error,
                                                     const JSONMembers& kept);
};

}  // namespace vnp::fnd
