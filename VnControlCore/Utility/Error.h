// The base of every error the library raises. Each component derives one error type whose
// cases carry their details and render a complete English sentence at construction.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vn {

class Error : public std::exception {
 public:
  explicit Error(std::string description) : description_(std::move(description)) {}
  ~Error() override;

  // The complete sentence this error reports.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

// The text by which any failure is reported to a person: the description of the library's and
// the platform's errors, a plain sentence for cancellation, what() of any other exception.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);

// A sentence with the error that caused it appended after ": ".
std::string withUnderlyingError(std::string_view sentence, const std::exception_ptr& underlying);
std::string withUnderlyingError(std::string_view sentence, const std::exception& underlying);
// A sentence with a reason given as text appended after ": ", when there is one.
std::string withUnderlyingReason(std::string_view sentence, const std::optional<std::string>& reason);

}  // namespace vn
