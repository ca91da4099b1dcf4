#include "vnp/cm/Time.h"

#include <cmath>
#include <limits>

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
  if (scaled >= 9.2e18 || scaled <= -9.2e18) {
    return Time{0, preferredTimescale, kFlagValid | (scaled > 0 ? kFlagPositiveInfinity : kFlagNegativeInfinity), 0};
  }
  double rounded = std::round(scaled);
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

}  // namespace vnp::cm
