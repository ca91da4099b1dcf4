// Texts made of several JSON objects one after another (a one-line header object, a line feed,
// then a body object over many lines), read into one dictionary.
#pragma once

#include <string_view>

#include "VnControlCore/Text/JSONMembers.h"
#include "vnp/cf/Value.h"

namespace vn::ConcatedJsonParser {

// The text's top-level objects, each keeping only the named members, merged into one dictionary, a
// key of a later object replacing the earlier value (a shallow merge). Line feeds between tokens
// are dropped; any other text between objects, and text left over at the end (an object still
// being written, a stray "}"), reaches the JSON reader, whose JSONReadError fails the call.
vnp::cf::Dict parseConcatenatedJSON(std::string_view text, const JSONMembers& kept);

}  // namespace vn::ConcatedJsonParser
