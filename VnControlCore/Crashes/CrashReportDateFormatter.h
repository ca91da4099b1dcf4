// The one date reader of crash reports, shared by the process: "yyyy-MM-dd HH:mm:ss.SSS Z",
// fractions of any number of digits (reports carry four), the offset taken from the text.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "vnp/fnd/DateFormatter.h"

namespace vn {

class CrashReportDateFormatter {
 public:
  // Made once, on first use, and never changed: safe to read from any thread.
  static const vnp::fnd::DateFormatter& shared();
  // The point in time the text gives, absent when it does not fit the pattern or lies outside
  // what a time point can hold.
  static std::optional<std::chrono::system_clock::time_point> date(std::string_view text);
};

// A point in time in the standard text form: UTC, "yyyy-MM-dd HH:mm:ss +0000".
std::string standardDateText(std::chrono::system_clock::time_point date);

}  // namespace vn
