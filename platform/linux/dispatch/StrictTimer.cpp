#include "vnp/dispatch/StrictTimer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>

namespace vnp::dispatch {

namespace {

// One thread waits for every strict timer of the process. With a timer slack of 1 ns its waits
// end at the deadline instead of up to 50 µs late.
const DedicatedQueue& timerQueue() {
  static const DedicatedQueue* queue = [] {
    auto* made = new DedicatedQueue("com.quorvel.vnplatform.strict-timer");
    made->sync([] { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); });
    return made;
  }();
  return *queue;
}

}  // namespace

struct StrictTimer::State {
  explicit State(Queue target) : queue(std::move(target)), timer(timerQueue().executor()) {}
  Queue queue;
  asio::steady_timer timer;  // touched only on the timer thread
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> armed{0};  // the last shot scheduled
  std::atomic<std::uint64_t> fired{0};  // the last shot that went off
};

StrictTimer::StrictTimer(Queue queue) : state_(std::make_shared<State>(std::move(queue))) {}

StrictTimer::~StrictTimer() { cancel(); }

void StrictTimer::scheduleAt(std::uint64_t deadline, std::function<void()> handler) {
  const std::uint64_t shot = ++state_->generation;
  state_->armed = shot;
  asio::post(timerQueue().executor(), [state = state_, shot, deadline, handler = std::move(handler)]() mutable {
    const auto at = std::min<std::uint64_t>(deadline, std::chrono::nanoseconds::max().count());
    state->timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
    state->timer.async_wait([state, shot, handler = std::move(handler)](const std::error_code& error) mutable {
      if (error) return;
      state->fired = shot;
      state->queue.async([state, shot, handler = std::move(handler)] {
        if (state->generation == shot) handler();
      });
    });
  });
}

void StrictTimer::cancel() {
  // A timer whose last shot went off, or was cancelled already, has nothing left to cancel: waking
  // its thread for nothing would cost every frame of a cadence a wake-up (a sleep cancels its timer
  // once done, and again as it goes).
  const std::uint64_t last = state_->generation++;
  if (state_->fired == last || state_->armed != last) return;
  asio::post(timerQueue().executor(), [state = state_] { state->timer.cancel(); });
}

}  // namespace vnp::dispatch
