// One JSON line per guest run in data/.vnsim/guest-journal.jsonl, so tests see how the host ran
// the guest: mode, arguments, environment, working directory, pid, executable, bundle identity
// and exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vnsim::guest {

// Appends the run's line in one write; a journal that cannot be written is skipped.
// A serving guest also journals its start, with no exit code (null).
void journalRun(const std::string& mode, const std::vector<std::string>& arguments, char** environment,
                std::optional<int> exitCode);
// A serving guest's line: {"mode":"serve","pid":…,"event":…,"detail":…}, event being "accepted",
// "refused" (a peer of another user), "request" (detail: the command) or "ended" (detail: why).
void journalServe(const std::string& event, const std::string& detail);

}  // namespace vnsim::guest
