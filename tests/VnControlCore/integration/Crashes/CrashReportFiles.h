// Crash reports written for tests: small plain-text reports that differ by name, process
// identifier and executable path.
#pragma once

#include <string>

namespace vn::testing {

inline std::string plainCrashReport(int pid, const std::string& executablePath = "/usr/local/bin/tool") {
  return "Process: tool [" + std::to_string(pid) +
         "]\nIdentifier: com.example.tool\nParent Process: launchd [1]\nPath: " + executablePath +
         "\nDate/Time: 2026-12-14 10:15:30.1234 +0000\n";
}

}  // namespace vn::testing
