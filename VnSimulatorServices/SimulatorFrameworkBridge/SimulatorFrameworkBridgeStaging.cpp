#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeStaging.h"

#include <algorithm>

namespace vn {

std::optional<std::string> SimulatorFrameworkBridgeStaging::bundleIdentity(const std::string& candidate) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  };
  if (candidate.empty() || candidate == "." || candidate == "..") return std::nullopt;
  if (!std::all_of(candidate.begin(), candidate.end(), allowed)) return std::nullopt;
  return candidate;
}

}  // namespace vn
