// Runs a program to its end and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace vn::testing {

struct CommandResult {
  // The exit status, or 128 + the signal that ended the program.
  int status = -1;
  std::string output;
  std::string errorOutput;
};

// Runs argv[0] (a path) with the arguments and the test's environment, standard input closed.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace vn::testing
