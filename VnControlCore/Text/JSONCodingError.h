// Errors of reading and writing JSON with the coder. Their texts are generic; only the variant-key
// message is fixed, because peers and tests recognise it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class JSONDecodingError : public Error {
 public:
  struct DataCorrupted {
    bool operator==(const DataCorrupted&) const = default;
  };
  struct KeyNotFound {
    bool operator==(const KeyNotFound&) const = default;
  };
  struct TypeMismatch {
    bool operator==(const TypeMismatch&) const = default;
  };
  struct ValueNotFound {
    bool operator==(const ValueNotFound&) const = default;
  };
  using Case = std::variant<DataCorrupted, KeyNotFound, TypeMismatch, ValueNotFound>;

  static constexpr std::string_view invalidNumberOfKeys = "Invalid number of keys found, expected one.";

  // Every case carries where it arose and the reader's sentence. `codingPath` is the keys from the
  // top of the message to the bad value, joined with ".".
  JSONDecodingError(Case errorCase, std::string codingPath, std::string message);

  const Case& value() const { return case_; }
  const std::string& codingPath() const { return codingPath_; }
  // The reader's own sentence, without the path.
  const std::string& message() const { return message_; }

 private:
  Case case_;
  std::string codingPath_;
  std::string message_;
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
