// Push-loop statistics of a fixed-rate stream, reported in one line every 5 seconds: pushes,
// overruns, and the mean, maximum and spread of the push duration.
#pragma once

#include <cstdint>
#include <functional>

#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class CadenceStats {
 public:
  // `now` gives host ticks; `nanosPerTick` converts them.
  CadenceStats(std::uint64_t frameIntervalNanos, Logger logger, std::function<std::uint64_t()> now,
               double nanosPerTick);
  CadenceStats(std::uint64_t frameIntervalNanos, Logger logger);

  void record(std::uint64_t pushDurationMach, bool overran);

 private:
  std::uint64_t frameIntervalNanos_;
  double machToMs_;
  std::uint64_t statsIntervalMach_;
  Logger logger_;
  std::function<std::uint64_t()> now_;
  std::uint64_t statsStartTime_;
  std::uint64_t pushCount_ = 0;
  std::uint64_t overrunCount_ = 0;
  std::uint64_t maxPushMach_ = 0;
  double pushMean_ = 0;
  double pushM2_ = 0;
};

}  // namespace vn
