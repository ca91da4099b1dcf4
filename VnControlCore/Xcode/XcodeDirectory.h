// The developer directory as the xcode-select tool reports it, and the checks a candidate
// developer directory must pass.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>

namespace vn {

struct XcodeDirectory {
  // The most the tool may print: a path and its newline.
  static constexpr std::size_t kLongestOutput = PATH_MAX;
  // How long the tool has to answer.
  static constexpr std::chrono::seconds kToolTimeout{10};

  // Runs "/usr/bin/xcode-select --print-path" with this process's input and environment and
  // returns the directory it prints, with its links resolved and validated. Synchronous: it blocks
  // its caller for at most `toolTimeout` and 1 second more, for a tool that overran to leave when
  // asked before it is killed; the child is reaped and whatever it started in its process group is
  // ended either way. Fails with XcodeDirectoryError, or with SubprocessError when the tool cannot
  // be started.
  static std::string xcodeSelectDeveloperDirectory(std::chrono::seconds toolTimeout = kToolTimeout);

  // Refuses no path, the command-line tools, "/" and a path where nothing exists, in that order;
  // comparisons are exact texts. Fails with XcodeDirectoryError.
  static void validateXcodeDirectory(const std::optional<std::string>& path);
};

}  // namespace vn
