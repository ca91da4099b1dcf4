// The failures of reading JSON text into values. The errors' shape is the library's one (see
// Errors/Error.h).
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct JSONReadErrorCases {
  // The text is not JSON, or has more than white space after its value: `reason` is the JSON
  // library's, with where it stopped.
  struct Malformed {
    std::string reason;
  };
  struct NestedTooDeeply {
    std::size_t limit = 0;
  };
  // The value at the top is a number, a string, a boolean or null.
  struct NotAContainer {};
  using Case = std::variant<Malformed, NestedTooDeeply, NotAContainer>;

  static std::string describe(const Case& value);
};

class JSONReadError : public CaseError<JSONReadErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
