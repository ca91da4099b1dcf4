// The tool's answers on standard error, as texts to write there: the line writer escapes what they
// echo (the command word, an error's text), so no input can forge a reply to another command.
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

}  // namespace vn::frontend
