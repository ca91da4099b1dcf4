/*
 * Builds an error's readable text, preferring a string in the user info over a generic sentence.
 */
#include "vnp/fnd/Error.h"

namespace vnp::fnd {

// what_ is computed from the other three members, so they must be declared before it.
Error::Error(std::string domain, std::int64_t code, cf::Dict userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)), what_(localizedDescription()) {}

Error::~Error() = default;

std::string Error::localizedDescription() const {
  if (auto it = userInfo_.find(kLocalizedDescriptionKey); it != userInfo_.end()) {
    if (const auto* text = it->second.get<std::string>()) return *text;
  }
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

const char* Error::what() const noexcept { return what_.c_str(); }

}  // namespace vnp::fnd
