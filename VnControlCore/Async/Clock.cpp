#include "VnControlCore/Async/Clock.h"

#include <time.h>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "VnControlCore/Async/ContinuousTimer.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Async/StrictSleep.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/dispatch/Time.h"

namespace vn {

namespace detail {

ContinuousChronoClock::time_point ContinuousChronoClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace detail

namespace {

class ContinuousClock final : public Clock {
 public:
  Instant now() const override { return Instant(detail::ContinuousChronoClock::now().time_since_epoch()); }

  Task<void> sleepUntil(Instant deadline) const override { return sleepOnTimer(deadline); }

  Task<void> waitStrictlyUntil(Instant deadline) const override {
    // The strict timer counts on the monotonic clock; the distance to the deadline is the same on
    // both while the host is awake.
    const Duration ahead = deadline - now();
    const auto monotonicNow = static_cast<std::int64_t>(vnp::dispatch::machAbsoluteTime());
    const std::int64_t at = ahead.count() > 0 ? monotonicNow + ahead.count() : 0;
    return strictSleepUntil(static_cast<std::uint64_t>(at), strictQueue());
  }

 private:
  static Task<void> sleepOnTimer(Instant deadline) {
    detail::ContinuousTimer timer(co_await asio::this_coro::executor);
    timer.expires_at(detail::ContinuousChronoClock::time_point(deadline.time_since_epoch()));
    co_await timer.async_wait(asio::use_awaitable);
  }

  // The one strict wait of every cadence in the process.
  static const vnp::dispatch::DedicatedQueue& strictQueue() {
    // Made on first use and never released: every stream of the process shares it.
    static const auto* queue = new vnp::dispatch::DedicatedQueue("com.quorvel.VnSimulatorControl.frame-cadence");
    return *queue;
  }
};

}  // namespace

Clock::~Clock() = default;

Task<void> Clock::sleep(Duration duration) const {
  const Instant start = now();
  const bool beyondTheEnd = duration > Instant::max() - start;
  return sleepUntil(beyondTheEnd ? Instant::max() : start + duration);
}

Task<void> Clock::sleep(double seconds) const { return sleep(durationFromSeconds(seconds)); }

std::shared_ptr<const Clock> continuousClock() {
  static const auto clock = std::make_shared<const ContinuousClock>();
  return clock;
}

}  // namespace vn
