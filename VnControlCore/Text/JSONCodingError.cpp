/*
 * Joins an error's sentence with the path to its value, and gives both parts back separately.
 */
#include "VnControlCore/Text/JSONCodingError.h"

namespace vn {

namespace {

std::string withPath(const std::string& message, const std::string& codingPath) {
  if (codingPath.empty()) return message;
  return message + " (at \"" + codingPath + "\")";
}

}  // namespace

std::string JSONDecodingErrorCases::describe(const Case& value) {
  return std::visit([](const auto& c) { return withPath(c.message, c.codingPath); }, value);
}

const std::string& JSONDecodingError::codingPath() const {
  // The written reference return type matters: a deduced one would copy the string and leave the
  // caller a dangling reference.
  return std::visit([](const auto& c) -> const std::string& { return c.codingPath; }, value());
}

const std::string& JSONDecodingError::message() const {
  return std::visit([](const auto& c) -> const std::string& { return c.message; }, value());
}

// The base is built first, from copies, so the moves into the fields come after it.
JSONEncodingError::JSONEncodingError(std::string codingPath, std::string message)
    : Error(withPath(message, codingPath)), codingPath_(std::move(codingPath)), message_(std::move(message)) {}

}  // namespace vn
