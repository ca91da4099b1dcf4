#include "VnControlCore/Text/JSONCodingError.h"

namespace vn {

namespace {

std::string withPath(const std::string& message, const std::string& codingPath) {
  if (codingPath.empty()) return message;
  return message + " (at \"" + codingPath + "\")";
}

}  // namespace

JSONDecodingError::JSONDecodingError(Case errorCase, std::string codingPath, std::string message)
    : Error(withPath(message, codingPath)),
      case_(std::move(errorCase)),
      codingPath_(std::move(codingPath)),
      message_(std::move(message)) {}

JSONEncodingError::JSONEncodingError(std::string codingPath, std::string message)
    : Error(withPath(message, codingPath)), codingPath_(std::move(codingPath)), message_(std::move(message)) {}

}  // namespace vn
