#include "VnControlCore/Crashes/CrashReportDateFormatter.h"

#include <cmath>
#include <string>

namespace vn {

const vnp::fnd::DateFormatter& CrashReportDateFormatter::shared() {
  static const auto* formatter = new vnp::fnd::DateFormatter("yyyy-MM-dd HH:mm:ss.SSS Z");
  return *formatter;
}

std::optional<std::chrono::system_clock::time_point> CrashReportDateFormatter::date(std::string_view text) {
  std::optional<vnp::cf::Date> parsed = shared().dateFromString(text);
  if (!parsed || !std::isfinite(parsed->secondsSince1970)) return std::nullopt;
  // A year the pattern reads may lie beyond the clock's range, which converting would overflow.
  using Clock = std::chrono::system_clock;
  const double limit = std::chrono::duration<double>(Clock::duration::max()).count() * 0.99;
  if (std::fabs(parsed->secondsSince1970) > limit) return std::nullopt;
  // To the microsecond: a double holds no more of a present-day date, and rounding there keeps
  // the fractions reports write exact.
  const auto microseconds = std::chrono::microseconds(std::llround(parsed->secondsSince1970 * 1e6));
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(microseconds));
}

std::string standardDateText(std::chrono::system_clock::time_point date) {
  static const auto* formatter = [] {
    auto* utc = new vnp::fnd::DateFormatter("yyyy-MM-dd HH:mm:ss Z");
    utc->setSecondsFromGMT(0);
    return utc;
  }();
  return formatter->stringFromDate(date);
}

}  // namespace vn
