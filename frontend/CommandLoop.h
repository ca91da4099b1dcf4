// The tool's command loop: one line of standard input at a time, each answered with one line
// before the next is read.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/StdinLines.h"
#include "frontend/CommandTarget.h"
#include "frontend/FrontEndCommand.h"

namespace vn::frontend {

// Runs one decoded command and gives its reply line. A FrontEndError (a connection gone for good)
// is thrown instead of answered.
Task<std::string> performCommand(FrontEndCommand command, std::shared_ptr<CommandTarget> target);

// Returns at the end of input; a failed read throws FrontEndError::InputUnreadable. `reply` writes
// one line.
Task<void> runCommandLoop(std::shared_ptr<StdinLines> lines, std::shared_ptr<CommandTarget> target,
                          std::function<void(const std::string&)> reply);

}  // namespace vn::frontend
