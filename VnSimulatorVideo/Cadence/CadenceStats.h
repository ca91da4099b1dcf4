// Push-loop statistics of a fixed-rate stream, reported in one line every 5 seconds: pushes,
// overruns, and the mean, maximum and spread of the push duration.
#pragma once

#include <cstdint>
#include <memory>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class CadenceStats {
 public:
  CadenceStats(Clock::Duration frameInterval, Logger logger, std::shared_ptr<const Clock> clock = continuousClock());

  void record(Clock::Duration pushDuration, bool overran);

 private:
  static constexpr Clock::Duration kStatsInterval = std::chrono::seconds(5);

  Clock::Duration frameInterval_;
  Logger logger_;
  std::shared_ptr<const Clock> clock_;
  Clock::Instant statsStartTime_;
  std::uint64_t pushCount_ = 0;
  std::uint64_t overrunCount_ = 0;
  Clock::Duration maxPush_{0};
  // Of the push duration, in nanoseconds.
  double pushMean_ = 0;
  double pushM2_ = 0;
};

}  // namespace vn
