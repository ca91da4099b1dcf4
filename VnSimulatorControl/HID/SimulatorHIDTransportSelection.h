// Which input mechanism the installed CoreSimulator takes: the DTUHID service from version
// "1155.4" on (numeric comparison), Indigo before it or when the version cannot be read.
#pragma once

#include <optional>
#include <string>

namespace vn {

struct DTUHIDThreshold {
  static constexpr const char* version = "1155.4";

  // True for a version equal to or after "1155.4"; none counts as before.
  static bool isMet(const std::optional<std::string>& version);
  // The loaded CoreSimulator's version against the threshold.
  static bool isMetByLoadedCoreSimulator();
};

}  // namespace vn
