// What a trace recording with xctrace is asked to record, and how.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Configuration/XCTestShimConfiguration.h"

namespace vn {

// The usual recording limit and the usual stop limit, in seconds; callers apply them.
inline constexpr double DefaultXCTraceRecordOperationTimeLimit = 14400;
inline constexpr double DefaultXCTraceRecordStopTimeout = 600;

struct XCTraceRecordConfiguration {
  std::string templateName;
  double timeLimit = 0;
  std::optional<std::string> package;
  bool allProcesses = false;
  std::optional<std::string> processToAttach;
  std::optional<std::string> processToLaunch;
  std::optional<std::vector<std::string>> launchArgs;
  std::optional<std::string> targetStdin;
  std::optional<std::string> targetStdout;
  std::optional<std::map<std::string, std::string>> processEnv;
  std::optional<XCTestShimConfiguration> shim;

  // "xctrace record: template <t> | duration <seconds> | process to launch <p> | ..."; absent
  // values read "nil".
  std::string description() const;
};

}  // namespace vn
