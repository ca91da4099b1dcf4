// The streaming tool's start-up and its ending: what `main` runs on the main queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Async/Task.h"

namespace vn::frontend {

// Writes the text and a line feed to standard error, whole whatever the descriptor's mode, and
// escaped: whatever it echoes, it stays one line. A line that cannot be written (its reader went
// away) is dropped without raising the broken-pipe signal. Every line the tool writes goes here.
void err(std::string_view text);

// Puts /dev/null in place of each closed descriptor 0, 1 and 2, so that nothing the process opens
// later (the log socket first) takes a standard stream's number. Runs before anything opens one.
void openClosedStandardDescriptors();

// Ends the process at once with the status, after writing the message when there is one. Nothing
// is torn down first: the operating system reclaims everything.
[[noreturn]] void exitProcess(int status, std::string_view message = {});

// Start-up, then the command loop; returns only by ending the process.
Task<void> run(std::vector<std::string> arguments);

// Runs `run` and turns any error that escapes it into "fatal: <error>" and status 1.
Task<void> runToExit(std::vector<std::string> arguments);

}  // namespace vn::frontend
