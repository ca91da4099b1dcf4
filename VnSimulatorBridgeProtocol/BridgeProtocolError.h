// The errors of the guest protocol's envelope and answers. Callers tell them apart by case; the
// rendered text only serves logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct BridgeProtocolErrorCases {
  struct UnsupportedVersion {
    std::int64_t version = 0;
    bool operator==(const UnsupportedVersion&) const = default;
  };
  struct InvalidJSONValue {
    bool operator==(const InvalidJSONValue&) const = default;
  };
  struct MismatchedResponse {
    bool operator==(const MismatchedResponse&) const = default;
  };
  // The request cannot travel as one command-line argument on this platform.
  struct ArgumentTooLong {
    std::size_t length = 0;
    std::size_t limit = 0;
    bool operator==(const ArgumentTooLong&) const = default;
  };
  using Case = std::variant<UnsupportedVersion, InvalidJSONValue, MismatchedResponse, ArgumentTooLong>;

  static std::string describe(const Case& value);
};

class BridgeProtocolError : public CaseError<BridgeProtocolErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
