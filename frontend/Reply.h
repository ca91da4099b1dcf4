// The tool's answers on standard error. A reply is always exactly one line: the texts it echoes
// (the command word, an error's text) have their line breaks and other control characters escaped,
// so no input can forge a reply to another command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vn::frontend {

// "ack <id>"
std::string ackReply(std::int64_t id);
// "error <id> <word>: <error text>"
std::string errorReply(std::int64_t id, std::string_view word, std::string_view errorText);
// "error <id> unknown <word>"
std::string unknownReply(std::int64_t id, std::string_view word);

// Line feed as \n, carriage return as \r, the other C0 and C1 controls, DEL and the Unicode line
// and paragraph separators as \u00XX or \u20XX; everything else as it is.
std::string escapedForReply(std::string_view text);

}  // namespace vn::frontend
