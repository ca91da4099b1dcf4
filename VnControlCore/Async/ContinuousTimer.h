// The asio timer of the continuous clock: what sleeps and deadlines wait on. Implementation
// header: .cpp files only.
#pragma once

#include <asio/basic_waitable_timer.hpp>
#include <chrono>

namespace vn::detail {

// The boot-time clock as a chrono clock.
struct ContinuousChronoClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ContinuousChronoClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// The reactor sleeps on the monotonic clock, which stands still while the host is suspended:
// waking at least once a second lets a timer see the time a suspend took.
struct ContinuousWaitTraits {
  static constexpr std::chrono::seconds kLongestWait{1};
  static ContinuousChronoClock::duration to_wait_duration(const ContinuousChronoClock::duration& wait) {
    return wait < kLongestWait ? wait : ContinuousChronoClock::duration(kLongestWait);
  }
  static ContinuousChronoClock::duration to_wait_duration(const ContinuousChronoClock::time_point& at) {
    const ContinuousChronoClock::time_point now = ContinuousChronoClock::now();
    return at > now ? to_wait_duration(at - now) : ContinuousChronoClock::duration::zero();
  }
};

using ContinuousTimer = asio::basic_waitable_timer<ContinuousChronoClock, ContinuousWaitTraits>;

}  // namespace vn::detail
