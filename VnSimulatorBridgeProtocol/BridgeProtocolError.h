// The errors of the guest protocol's envelope and answers. Callers tell them apart by case; the
// rendered text only serves logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class BridgeProtocolError : public Error {
 public:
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

  explicit BridgeProtocolError(Case errorCase);

  static BridgeProtocolError unsupportedVersion(std::int64_t version);
  static BridgeProtocolError invalidJSONValue();
  static BridgeProtocolError mismatchedResponse();
  static BridgeProtocolError argumentTooLong(std::size_t length, std::size_t limit);

  const Case& value() const { return case_; }
  bool operator==(const BridgeProtocolError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace vn
