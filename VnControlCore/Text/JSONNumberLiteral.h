// JSON number literals, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read as the parser's lexer
// reads them, so that a number can be judged by what it says rather than by the double it rounds to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vn {

// The length of the longest literal at the start of the text, 0 where none starts. A part begun but
// not ended ("1.", "1e+") is left out, as the lexer leaves it for the parser to refuse.
std::size_t jsonNumberLiteralLength(std::string_view text);

// The exact value of a literal when it is a whole number within the signed 64-bit range, whatever
// its notation ("-0.0", "7e0", "700e-2"); absent for anything else, and for any text that is not
// one literal.
std::optional<std::int64_t> wholeNumberOfLiteral(std::string_view literal);

}  // namespace vn
