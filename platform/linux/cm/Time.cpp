/*
 * Builds, tests and combines rational times, each a 64-bit value over a 32-bit timescale with flag
 * bits that mark it valid, rounded, infinite or indefinite. Subtraction and rescaling work in
 * 128-bit integers and narrow through one shared helper, so a result too large for 64 bits becomes
 * an infinity instead of wrapping around. Both give an invalid time when an operand isn't numeric.
 */
#include "vnp/cm/Time.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vnp::cm {

Time Time::make(std::int64_t value, std::int32_t timescale) {
  return Time{value, timescale, timescale > 0 ? kFlagValid : 0u, 0};
}

Time Time::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
  if (preferredTimescale <= 0 || std::isnan(seconds)) return invalid();
  if (std::isinf(seconds)) {
    return Time{0, preferredTimescale, kFlagValid | (seconds > 0 ? kFlagPositiveInfinity : kFlagNegativeInfinity), 0};
  }
  double scaled = seconds * preferredTimescale;
  // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast to int64 further down stays in
  // range; beyond it the time saturates to an infinity.
  if (scaled >= 9.2e18 || scaled <= -9.2e18) {
    return Time{0, preferredTimescale, kFlagValid | (scaled > 0 ? kFlagPositiveInfinity : kFlagNegativeInfinity), 0};
  }
  double rounded = std::round(scaled);
  // Half a second at timescale 25 scales to 12.5, is stored as 13 and gets the rounded flag.
  std::uint32_t flags = kFlagValid | (rounded != scaled ? kFlagHasBeenRounded : 0u);
  return Time{static_cast<std::int64_t>(rounded), preferredTimescale, flags, 0};
}

bool Time::isValid() const { return (flags & kFlagValid) != 0 && timescale > 0; }

bool Time::isNumeric() const {
  return isValid() && (flags & (kFlagPositiveInfinity | kFlagNegativeInfinity | kFlagIndefinite)) == 0;
}

double Time::seconds() const {
  if (!isValid() || (flags & kFlagIndefinite) != 0) return std::numeric_limits<double>::quiet_NaN();
  if ((flags & kFlagPositiveInfinity) != 0) return std::numeric_limits<double>::infinity();
  if ((flags & kFlagNegativeInfinity) != 0) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(value) / static_cast<double>(timescale);
}

namespace {

// n / d rounded half away from zero, d > 0.
__int128 divideRounded(__int128 n, __int128 d) {
  __int128 q = n / d;
  __int128 r = n % d;
  if (r < 0) r = -r;
  // For -7 / 2, q is -3 and r becomes 1; 2 * 1 >= 2 moves q away from zero to -4.
  if (2 * r >= d) q += n < 0 ? -1 : 1;
  return q;
}

Time fromWide(__int128 value, std::int32_t timescale, std::uint32_t flags) {
  constexpr __int128 limit = std::numeric_limits<std::int64_t>::max();
  // The range is symmetric, so the lowest int64 also counts as negative infinity.
  if (value > limit || value < -limit) {
    return Time{0, timescale,
                Time::kFlagValid | (value > 0 ? Time::kFlagPositiveInfinity : Time::kFlagNegativeInfinity), 0};
  }
  return Time{static_cast<std::int64_t>(value), timescale, flags, 0};
}

}  // namespace

Time Time::subtract(Time a, Time b) {
  if (!a.isNumeric() || !b.isNumeric()) return invalid();
  if (a.timescale == b.timescale) {
    return fromWide(__int128{a.value} - b.value, a.timescale, kFlagValid);
  }
  // Exact at the least common multiple when that fits, else rounded at the finer timescale.
  const std::int64_t common = std::lcm(std::int64_t{a.timescale}, std::int64_t{b.timescale});
  // 1/24 - 1/30 has the common scale 120: 5 - 4 leaves 1/120 exactly.
  const std::int32_t timescale = common <= std::numeric_limits<std::int32_t>::max()
                                     ? static_cast<std::int32_t>(common)
                                     : std::max(a.timescale, b.timescale);
  __int128 left = divideRounded(__int128{a.value} * timescale, a.timescale);
  __int128 right = divideRounded(__int128{b.value} * timescale, b.timescale);
  return fromWide(left - right, timescale, kFlagValid);
}

Time Time::convertScale(std::int32_t newTimescale) const {
  if (!isNumeric() || newTimescale <= 0) return invalid();
  __int128 scaled = __int128{value} * newTimescale;
  __int128 converted = divideRounded(scaled, timescale);
  // Multiplying back shows whether anything was lost: 1/3 at scale 1000 gives 333, and 333 * 3 =
  // 999 differs from 1000.
  std::uint32_t rounded = converted * timescale != scaled ? kFlagHasBeenRounded : 0u;
  return fromWide(converted, newTimescale, kFlagValid | rounded);
}

}  // namespace vnp::cm
