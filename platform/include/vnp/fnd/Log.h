// The platform's plain logging call for programs: a message to the system log and, as a line, to
// standard error.
#pragma once

#include <string_view>

namespace vnp::fnd {

// Writes "<process>[<pid>] <message>" to standard error, with a line feed unless the message ends
// in one, and the message to the system log (subsystem "com.apple.foundation", category "log").
void log(std::string_view message);

}  // namespace vnp::fnd
