// The errors of the guest protocol's envelope and answers. Callers tell them apart by case; the
// rendered text only serves logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class BridgeProtocolError : public Error {
 public:
  // argumentTooLong: the request cannot travel as one command-line argument on this platform.
  enum class Case { unsupportedVersion, invalidJSONValue, mismatchedResponse, argumentTooLong };

  static BridgeProtocolError unsupportedVersion(std::int64_t version);
  static BridgeProtocolError invalidJSONValue();
  static BridgeProtocolError mismatchedResponse();
  static BridgeProtocolError argumentTooLong(std::size_t length, std::size_t limit);

  Case errorCase() const { return case_; }
  // The version read (unsupportedVersion), or the request's length (argumentTooLong).
  std::int64_t version() const { return version_; }

  bool operator==(const BridgeProtocolError& other) const {
    return case_ == other.case_ &&
           ((case_ != Case::unsupportedVersion && case_ != Case::argumentTooLong) || version_ == other.version_);
  }

 private:
  BridgeProtocolError(Case errorCase, std::int64_t version, std::string text)
      : Error(std::move(text)), case_(errorCase), version_(version) {}

  Case case_;
  std::int64_t version_;
};

}  // namespace vn
