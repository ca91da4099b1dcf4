// The full text form of a platform error, as the platform prints an error object: its domain,
// code, description and user information, nested values and underlying errors included.
#pragma once

#include <string>

#include "vnp/fnd/Error.h"

namespace vnp::fnd {

// "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={<key>=<value>, ...}". An
// underlying error is a dictionary under "NSUnderlyingError" (its own "domain", "code" and user
// information) and prints in the same form; nesting deeper than kDeepestNesting prints "...".
inline constexpr int kDeepestNesting = 8;
std::string fullDescription(const Error& error);

}  // namespace vnp::fnd
