// Failures of the XPC coder. They carry where they arose and a description; the CoreDevice client
// renders both into its own message.
#pragma once

#include <optional>
#include <string>

#include "VnControlCore/Utility/Error.h"
#include "VnSimulatorControl/XPC/XPCCodingKey.h"

namespace vn {

struct XPCCodingContext {
  XPCCodingPath codingPath;
  std::string debugDescription;
};

class XPCDecodingError : public Error {
 public:
  enum class Case { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  static XPCDecodingError typeMismatch(std::string requestedType, XPCCodingContext context);
  static XPCDecodingError valueNotFound(std::string requestedType, XPCCodingContext context);
  static XPCDecodingError keyNotFound(XPCCodingKey key, XPCCodingContext context);
  static XPCDecodingError dataCorrupted(XPCCodingContext context);
  ~XPCDecodingError() override;

  Case errorCase() const { return case_; }
  const XPCCodingContext& context() const { return context_; }
  // The type that was asked for (type mismatch, value not found); empty otherwise.
  const std::string& requestedType() const { return requestedType_; }
  // The missing key (key not found).
  const std::optional<XPCCodingKey>& key() const { return key_; }

 private:
  XPCDecodingError(Case errorCase, XPCCodingContext context, std::string requestedType,
                   std::optional<XPCCodingKey> key);

  Case case_;
  XPCCodingContext context_;
  std::string requestedType_;
  std::optional<XPCCodingKey> key_;
};

// The one encoding failure: a value that could not be encoded.
class XPCEncodingError : public Error {
 public:
  static XPCEncodingError invalidValue(std::string value, XPCCodingContext context);
  ~XPCEncodingError() override;

  const XPCCodingContext& context() const { return context_; }
  // What failed to encode, as a type description.
  const std::string& value() const { return value_; }

 private:
  XPCEncodingError(std::string value, XPCCodingContext context);

  std::string value_;
  XPCCodingContext context_;
};

}  // namespace vn
