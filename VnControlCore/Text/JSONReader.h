// Reading JSON into values, keeping only the members its reader names (JSONMembers): building an
// object's dictionary costs no more than parsing it.
#pragma once

#include <cstddef>
#include <string_view>

#include "VnControlCore/Text/JSONMembers.h"
#include "vnp/cf/Value.h"

namespace vn {

inline constexpr std::size_t kMaximumJSONDepth = 512;

// The object or array the UTF-8 text holds, keeping only the named members; a member not named is
// parsed and dropped, so the text is checked whole. A number without fraction or exponent is a
// 64-bit integer where it fits, any other a double; of two equal keys in one object the later
// wins. Throws JSONReadError for text that is not JSON, has anything but white space after the
// value, nests deeper than kMaximumJSONDepth levels or whose top level is not an object or an array.
vnp::cf::Value readJSONKeeping(std::string_view text, const JSONMembers& kept);

}  // namespace vn
