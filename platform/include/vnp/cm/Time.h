// A rational media time: value / timescale seconds, with validity and infinity flags.
#pragma once

#include <cstdint>

namespace vnp::cm {

struct Time {
  static constexpr std::uint32_t kFlagValid = 1;
  static constexpr std::uint32_t kFlagHasBeenRounded = 2;
  static constexpr std::uint32_t kFlagPositiveInfinity = 4;
  static constexpr std::uint32_t kFlagNegativeInfinity = 8;
  static constexpr std::uint32_t kFlagIndefinite = 16;

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;
  std::int64_t epoch = 0;

  static Time make(std::int64_t value, std::int32_t timescale);
  // The nearest time at the given timescale.
  static Time makeWithSeconds(double seconds, std::int32_t preferredTimescale);
  static Time invalid() { return Time{}; }

  // Valid means the valid flag is set and the timescale is positive (infinities are valid).
  bool isValid() const;
  bool isNumeric() const;
  // NaN when invalid or indefinite, +-infinity for the infinities.
  double seconds() const;
  // a - b at the least common multiple of the timescales (exact) when it fits in 32 bits, else at
  // the finer one (rounded); invalid when either is not numeric.
  static Time subtract(Time a, Time b);
  // This time at another timescale, rounded half away from zero; invalid when not numeric.
  Time convertScale(std::int32_t newTimescale) const;

  bool operator==(const Time&) const = default;
};

}  // namespace vnp::cm
