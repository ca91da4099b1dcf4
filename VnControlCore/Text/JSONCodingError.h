// Errors of reading and writing JSON with the coder. Their texts are generic; only the variant-key
// message is fixed, because peers and tests recognise it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct JSONDecodingErrorCases {
  // Every case carries where it arose and the reader's sentence. `codingPath` is the keys from the
  // top of the message to the bad value, joined with ".".
  struct DataCorrupted {
    std::string codingPath;
    std::string message;
    bool operator==(const DataCorrupted&) const = default;
  };
  struct KeyNotFound {
    std::string codingPath;
    std::string message;
    bool operator==(const KeyNotFound&) const = default;
  };
  struct TypeMismatch {
    std::string codingPath;
    std::string message;
    bool operator==(const TypeMismatch&) const = default;
  };
  struct ValueNotFound {
    std::string codingPath;
    std::string message;
    bool operator==(const ValueNotFound&) const = default;
  };
  using Case = std::variant<DataCorrupted, KeyNotFound, TypeMismatch, ValueNotFound>;

  // The reader's sentence, with the path in parentheses when there is one.
  static std::string describe(const Case& value);
};

class JSONDecodingError : public CaseError<JSONDecodingErrorCases> {
 public:
  using CaseError::CaseError;

  static constexpr std::string_view invalidNumberOfKeys = "Invalid number of keys found, expected one.";

  // Where the failure arose and the reader's own sentence, whatever its case.
  const std::string& codingPath() const;
  const std::string& message() const;
};

class JSONEncodingError : public Error {
 public:
  JSONEncodingError(std::string codingPath, std::string message);

  const std::string& codingPath() const { return codingPath_; }
  const std::string& message() const { return message_; }

 private:
  std::string codingPath_;
  std::string message_;
};

}  // namespace vn
