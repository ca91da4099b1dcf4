// The JSON of one command line, read so that no number in it can silence the line or alias an id:
// a number beyond a double's range reads as an infinity of its sign (the parser alone refuses the
// whole text for it), and a number written with a fraction or an exponent whose exact value is a
// whole number within the signed 64-bit range reads as that integer (so 7.0 is 7, while
// -9223372036854775809 stays a number that no integer field takes).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vn::frontend {

// Absent when the text is not exactly one JSON value.
std::optional<nlohmann::json> parseCommandLineJSON(std::string_view text);

// The exact value of a JSON number literal when it is a whole number within the signed 64-bit
// range, whatever its notation ("-0.0", "7e0", "700e-2"); absent for anything else.
std::optional<std::int64_t> wholeNumberOfLiteral(std::string_view literal);

}  // namespace vn::frontend
