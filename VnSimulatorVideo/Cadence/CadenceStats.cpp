#include "VnSimulatorVideo/Cadence/CadenceStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vnp/dispatch/Time.h"

namespace vn {

CadenceStats::CadenceStats(std::uint64_t frameIntervalNanos, Logger logger, std::function<std::uint64_t()> now,
                           double nanosPerTick)
    : frameIntervalNanos_(frameIntervalNanos),
      machToMs_(nanosPerTick / 1'000'000),
      statsIntervalMach_(static_cast<std::uint64_t>(5'000'000'000.0 / nanosPerTick)),
      logger_(std::move(logger)),
      now_(std::move(now)),
      statsStartTime_(now_()) {}

CadenceStats::CadenceStats(std::uint64_t frameIntervalNanos, Logger logger)
    : CadenceStats(frameIntervalNanos, std::move(logger), vnp::dispatch::machAbsoluteTime,
                   static_cast<double>(vnp::dispatch::machTimebase().numer) / vnp::dispatch::machTimebase().denom) {}

void CadenceStats::record(std::uint64_t pushDurationMach, bool overran) {
  ++pushCount_;
  if (overran) ++overrunCount_;
  maxPushMach_ = std::max(maxPushMach_, pushDurationMach);
  const auto duration = static_cast<double>(pushDurationMach);
  const double mean = pushMean_ + (duration - pushMean_) / static_cast<double>(pushCount_);
  pushM2_ += (duration - pushMean_) * (duration - mean);
  pushMean_ = mean;

  const std::uint64_t now = now_();
  if (now - statsStartTime_ < statsIntervalMach_) return;
  const double jitter = pushCount_ < 2 ? 0 : machToMs_ * std::sqrt(pushM2_ / static_cast<double>(pushCount_ - 1));
  char line[256];
  std::snprintf(line, sizeof line,
                "Cadence stats (%.1fs): %llu pushes, %llu overruns, push duration avg %.1f ms / max %.1f ms, "
                "jitter stddev %.1f ms (budget: %.1f ms)",
                machToMs_ * static_cast<double>(now - statsStartTime_) / 1000,
                static_cast<unsigned long long>(pushCount_), static_cast<unsigned long long>(overrunCount_),
                pushMean_ * machToMs_, static_cast<double>(maxPushMach_) * machToMs_, jitter,
                static_cast<double>(frameIntervalNanos_) / 1'000'000);
  logger_->info()->log(line);
  statsStartTime_ = now;
  pushCount_ = 0;
  overrunCount_ = 0;
  maxPushMach_ = 0;
  pushMean_ = 0;
  pushM2_ = 0;
}

}  // namespace vn
