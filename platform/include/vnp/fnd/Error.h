// The platform's error object: a domain, a code and a map of user information.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

// User information key of the human-readable description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
// User information key of the error that caused this one (an ErrorRef is kept beside the map).
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error : public std::exception {
 public:
  Error(std::string domain, std::int64_t code, cf::Dict userInfo = {});
  ~Error() override;

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const cf::Dict& userInfo() const { return userInfo_; }

  // The localized description when the user information has one, else the platform's
  // default text "The operation couldn’t be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;
  std::string description() const { return localizedDescription(); }
  const char* what() const noexcept override;

 private:
  std::string domain_;
  std::int64_t code_;
  cf::Dict userInfo_;
  std::string what_;
};

// The out-parameter shape of calls that report failure through an error object.
using ErrorRef = std::shared_ptr<const Error>;

}  // namespace vnp::fnd
