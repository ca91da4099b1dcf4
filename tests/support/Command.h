// Runs a program to its end and collects what it printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vn::testing {

struct CommandResult {
  // The exit status, or 128 + the signal that ended the program.
  int status = -1;
  std::string output;
  std::string errorOutput;
  // The program was still running at the time limit and was killed.
  bool timedOut = false;
};

// Runs argv[0] (a path) with the arguments and the test's environment, standard input closed.
// With a limit, a program still running then is killed (SIGKILL) with its process group, and
// reported as timed out.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace vn::testing
