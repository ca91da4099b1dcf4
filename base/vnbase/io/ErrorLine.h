// Lines on standard error that stay one line each and show what they say, whatever text of outside
// origin they echo (a path, an argument, a command word, a peer's error): the one escaping for
// every line a program writes there.
#pragma once

#include <string>
#include <string_view>

namespace vnbase {

// The text with every character that would not show as itself written as an escape: line feed as
// \n, carriage return as \r; the other control characters, the line and paragraph separators and
// the format characters (U+00AD, the bidirectional controls U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069, U+200B to U+200D, U+2060, U+FEFF, the tags ...) as \uXXXX, beyond
// U+FFFF as a pair of surrogates as JSON writes it; and each byte that is not UTF-8 as \xHH.
// Everything else stays as it is, backslashes too.
std::string escapedLine(std::string_view text);

// Writes the text escaped and a line feed to standard error. A reader that went away loses the
// line without the broken-pipe signal. Returns 0, or the error number of the write that failed.
int writeErrorLine(std::string_view text);

}  // namespace vnbase
