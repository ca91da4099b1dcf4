// Finds the processes a test left running: those this test program started, directly or through
// others, since the test began. A process counts as the program's while it descends from it, or,
// once orphaned, while its environment carries the program's mark (inherited by whatever is started
// with the environment as it is).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ProcessTable.h"

namespace vn::testing {

class LeftoverProcesses {
 public:
  static constexpr const char* kMarkVariable = "VN_TEST_PROGRAM";
  // Milliseconds of grace a test program gives in place of its own, for a test of the check.
  static constexpr const char* kGraceVariable = "VN_TEST_LEFTOVER_GRACE_MS";

  struct Leftover {
    pid_t pid = 0;
    std::string command;
  };

  // Sets the mark in this program's environment; call before any thread or process starts.
  static void markThisProgram();

  // Notes what runs now: none of it is the test's.
  void begin();
  // The program's processes started since begin() that still run once `grace` has passed (they may
  // be on their way out when the test ends), each killed.
  std::vector<Leftover> endAndKill(std::chrono::milliseconds grace);

 private:
  std::vector<ProcessStatus> leftovers() const;

  std::set<std::pair<pid_t, std::uint64_t>> before_;
};

}  // namespace vn::testing
