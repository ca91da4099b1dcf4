// Crash reports written for tests: small plain-text reports that differ by name, process
// identifier and executable path, and JSON reports whose crashed thread names one image.
#pragma once

#include <cstddef>
#include <string>

namespace vn::testing {

inline std::string plainCrashReport(int pid, const std::string& executablePath = "/usr/local/bin/tool") {
  return "Process: tool [" + std::to_string(pid) +
         "]\nIdentifier: com.example.tool\nParent Process: launchd [1]\nPath: " + executablePath +
         "\nDate/Time: 2026-12-14 10:15:30.1234 +0000\n";
}

// A whole report whose crashed thread has `frames` frames, each of them "{}", the least a frame
// can be: each names the first image, whose name is `imageName`.
inline std::string jsonCrashReportNamingOneImage(const std::string& imageName, std::size_t frames) {
  std::string report =
      "{\"app_name\":\"tool\",\"bug_type\":\"309\"}\n"
      "{\"procPath\":\"/usr/local/bin/tool\",\"procName\":\"tool\",\"bundleID\":\"com.example.tool\",\"pid\":7,"
      "\"parentProc\":\"launchd\",\"parentPid\":1,\"usedImages\":[{\"name\":\"" +
      imageName + "\"}],\"threads\":[{\"triggered\":true,\"frames\":[";
  for (std::size_t i = 0; i < frames; ++i) report += i == 0 ? "{}" : ",{}";
  return report + "]}]}";
}

}  // namespace vn::testing
