// Text as a JSON string: quoted, with the quote, the backslash, the slash and every control
// character escaped, and everything else (UTF-8 included) written as it is.
#pragma once

#include <string>
#include <string_view>

namespace vn {

void appendJSONString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

}  // namespace vn
