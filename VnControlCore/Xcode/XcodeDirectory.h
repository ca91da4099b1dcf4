// The developer directory as the xcode-select tool reports it, and the checks a candidate
// developer directory must pass.
#pragma once

#include <optional>
#include <string>

namespace vn {

struct XcodeDirectory {
  // Runs "/usr/bin/xcode-select --print-path" with this process's input and environment and
  // returns the directory it prints, with its links resolved and validated. Blocks for at most
  // 10 seconds (a child that overruns is stopped and reaped). Fails with XcodeDirectoryError, or
  // with the platform's error when the tool cannot be started.
  // The one child the library runs off Subprocess: it is run synchronously, for the first read of
  // the developer directory's static cache, and synchronous code may not wait for a task.
  static std::string xcodeSelectDeveloperDirectory();

  // Refuses no path, the command-line tools, "/" and a path where nothing exists, in that order;
  // comparisons are exact texts. Fails with XcodeDirectoryError.
  static void validateXcodeDirectory(const std::optional<std::string>& path);
};

}  // namespace vn
