// Failures of the XPC coder. They carry where they arose and a description; the CoreDevice client
// renders both into its own message.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/XPC/XPCCodingKey.h"

namespace vn {

struct XPCCodingContext {
  XPCCodingPath codingPath;
  std::string debugDescription;
};

class XPCDecodingError : public Error {
 public:
  // The type that was asked for.
  struct TypeMismatch {
    std::string requestedType;
  };
  struct ValueNotFound {
    std::string requestedType;
  };
  struct KeyNotFound {
    XPCCodingKey key;
  };
  struct DataCorrupted {};
  using Case = std::variant<TypeMismatch, ValueNotFound, KeyNotFound, DataCorrupted>;

  // Every case carries where it arose and the decoder's description, which is its text.
  XPCDecodingError(Case errorCase, XPCCodingContext context);

  const Case& value() const { return case_; }
  const XPCCodingContext& context() const { return context_; }

 private:
  Case case_;
  XPCCodingContext context_;
};

// The one encoding failure: a value that could not be encoded.
class XPCEncodingError : public Error {
 public:
  XPCEncodingError(std::string value, XPCCodingContext context);
  ~XPCEncodingError() override;

  const XPCCodingContext& context() const { return context_; }
  // What failed to encode, as a type description.
  const std::string& value() const { return value_; }

 private:
  std::string value_;
  XPCCodingContext context_;
};

}  // namespace vn
