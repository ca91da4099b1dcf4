// Seconds arrive as doubles; this is the one way they become a duration.
#pragma once

#include <chrono>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// Thrown for a NaN or infinite number of seconds.
class InvalidTimeIntervalError : public Error {
 public:
  explicit InvalidTimeIntervalError(double seconds);
  double seconds() const { return seconds_; }

 private:
  double seconds_;
};

// Negative seconds become zero and values beyond the range of a 64-bit nanosecond count become
// its largest value; NaN and infinities throw InvalidTimeIntervalError.
std::chrono::nanoseconds durationFromSeconds(double seconds);

}  // namespace vn
