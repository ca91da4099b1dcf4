/*
 * Keeps running totals of push durations and logs them once a window has lasted long enough, then
 * starts the next window. The mean and spread are updated in place, so no durations are stored. No
 * lock guards the totals, so calls to record must not overlap.
 */
#include "VnSimulatorVideo/Cadence/CadenceStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vn {

namespace {

double milliseconds(double nanoseconds) { return nanoseconds / 1'000'000; }

}  // namespace

CadenceStats::CadenceStats(Clock::Duration frameInterval, Logger logger, std::shared_ptr<const Clock> clock)
    : frameInterval_(frameInterval),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      statsStartTime_(clock_->now()) {}

void CadenceStats::record(Clock::Duration pushDuration, bool overran) {
  ++pushCount_;
  if (overran) ++overrunCount_;
  maxPush_ = std::max(maxPush_, pushDuration);
  const auto duration = static_cast<double>(pushDuration.count());
  // Welford's method: pushes of 10 and 20 ms move the mean from 10 to 15 and the squared sum from
  // 0 to 10 * 5 = 50, a deviation of about 7.1 ms. The sum needs both the old and the new mean, so
  // pushMean_ is set last.
  const double mean = pushMean_ + (duration - pushMean_) / static_cast<double>(pushCount_);
  pushM2_ += (duration - pushMean_) * (duration - mean);
  pushMean_ = mean;

  const Clock::Instant now = clock_->now();
  // Checked only when a push is recorded, so a window can run past its length and an idle stream
  // logs nothing.
  if (now - statsStartTime_ < kStatsInterval) return;
  const double jitter = pushCount_ < 2 ? 0 : milliseconds(std::sqrt(pushM2_ / static_cast<double>(pushCount_ - 1)));
  char line[256];
  std::snprintf(line, sizeof line,
                "Cadence stats (%.1fs): %llu pushes, %llu overruns, push duration avg %.1f ms / max %.1f ms, "
                "jitter stddev %.1f ms (budget: %.1f ms)",
                seconds(now - statsStartTime_), static_cast<unsigned long long>(pushCount_),
                static_cast<unsigned long long>(overrunCount_), milliseconds(pushMean_),
                milliseconds(static_cast<double>(maxPush_.count())), jitter,
                milliseconds(static_cast<double>(frameInterval_.count())));
  logger_->info()->log(line);
  statsStartTime_ = now;
  pushCount_ = 0;
  overrunCount_ = 0;
  maxPush_ = Clock::Duration(0);
  pushMean_ = 0;
  pushM2_ = 0;
}

}  // namespace vn
