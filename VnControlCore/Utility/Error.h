// The base of every error the library raises. Each component derives one error type whose
// cases carry their details and render a complete English sentence at construction.
#pragma once

#include <exception>
#include <string>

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

}  // namespace vn
