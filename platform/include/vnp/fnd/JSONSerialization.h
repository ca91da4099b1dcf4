// The platform's JSON reader: JSON text into cf::Value (objects become Dict, null becomes Null,
// integral numbers std::int64_t, other numbers double).
#pragma once

#include <optional>
#include <string_view>

#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"

namespace vnp::fnd {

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
};

}  // namespace vnp::fnd
