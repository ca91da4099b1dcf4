// JSON read so that its numbers mean what they say, for the command lines that people and programs
// write: a number beyond a double's range reads as an infinity of its sign (the parser alone refuses
// the whole text for it), and a number written with a fraction or an exponent whose exact value is
// a whole number within the signed 64-bit range reads as that integer (so 7.0 is 7, while
// -9223372036854775809 stays a number that no integer field takes). Everything else reads as
// parseJSON reads it.
#pragma once

#include <optional>
#include <string_view>

#include "VnControlCore/Text/JSONCoding.h"

namespace vn {

// Absent when the text is not exactly one JSON value.
std::optional<JSONValue> jsonAsWritten(std::string_view text);

// The value of the text; malformed JSON is the dataCorrupted decoding error parseJSON gives for it.
JSONValue parseJSONAsWritten(std::string_view text);

}  // namespace vn
