// Four-character codes (pixel formats, codec types) as text for logs and messages.
#pragma once

#include <cstdint>
#include <string>

namespace vn {

// The four characters when every byte is printable ASCII, else "0x" and eight hexadecimal digits.
std::string fourCharCodeString(std::uint32_t code);

}  // namespace vn
