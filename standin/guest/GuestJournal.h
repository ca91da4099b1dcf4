// One JSON line per guest run in data/.vnsim/guest-journal.jsonl, so tests see how the host ran
// the guest: mode, arguments, environment, working directory, pid, executable, bundle identity
// and exit code.
#pragma once

#include <string>
#include <vector>

namespace vnsim::guest {

// Appends the run's line in one write; a journal that cannot be written is skipped.
void journalRun(const std::string& mode, const std::vector<std::string>& arguments, char** environment, int exitCode);

}  // namespace vnsim::guest
