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

struct XPCDecodingErrorCases {
  // Every case carries where it arose and the decoder's description, which is its text.
  // `requestedType` is the type that was asked for.
  struct TypeMismatch {
    std::string requestedType;
    XPCCodingContext context;
  };
  struct ValueNotFound {
    std::string requestedType;
    XPCCodingContext context;
  };
  struct KeyNotFound {
    XPCCodingKey key;
    XPCCodingContext context;
  };
  struct DataCorrupted {
    XPCCodingContext context;
  };
  using Case = std::variant<TypeMismatch, ValueNotFound, KeyNotFound, DataCorrupted>;

  static std::string describe(const Case& value);
};

class XPCDecodingError : public CaseError<XPCDecodingErrorCases> {
 public:
  using CaseError::CaseError;

  // Where the failure arose and the decoder's description, whatever its case.
  const XPCCodingContext& context() const;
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
