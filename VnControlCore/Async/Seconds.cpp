/*
 * Converts seconds held in a double into a nanosecond count, clamping finite values to the range
 * from zero to the largest count and refusing the rest.
 */
#include "VnControlCore/Async/Seconds.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vn {

namespace {

std::string describeSeconds(double seconds) {
  if (std::isnan(seconds)) return "NaN";
  return seconds > 0 ? "infinity" : "-infinity";
}

}  // namespace

InvalidTimeIntervalError::InvalidTimeIntervalError(double seconds)
    : Error("The time interval " + describeSeconds(seconds) + " is not a finite number of seconds."),
      seconds_(seconds) {}

std::chrono::nanoseconds durationFromSeconds(double seconds) {
  // NaN compares false with both bounds below, so without this check it would reach the cast,
  // which is undefined for it.
  if (!std::isfinite(seconds)) throw InvalidTimeIntervalError(seconds);
  if (seconds <= 0) return std::chrono::nanoseconds(0);
  const double nanoseconds = seconds * 1e9;
  // 2^63 is exactly representable; anything at or above it does not fit the count.
  constexpr double limit = 9223372036854775808.0;
  // For example, 1e10 seconds makes 1e19 nanoseconds, above the limit of about 9.22e18, so it is
  // capped.
  if (nanoseconds >= limit) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace vn
