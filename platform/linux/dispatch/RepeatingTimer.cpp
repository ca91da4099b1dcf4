#include "vnp/dispatch/RepeatingTimer.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>

namespace vnp::dispatch {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
  State(Queue target, std::chrono::nanoseconds every, std::function<void()> work)
      : queue(std::move(target)), interval(every), handler(std::move(work)), timer(queue.executor()) {}

  // Runs on the queue.
  void fire() {
    if (cancelled) return;
    handler();
    if (cancelled) return;
    // Deadlines stay on the grid of the first firing, so a slow handler does not drift the rhythm.
    next += interval;
    timer.expires_at(next);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->fire();
    });
  }

  Queue queue;
  std::chrono::nanoseconds interval;
  std::function<void()> handler;
  asio::steady_timer timer;  // touched only on the queue
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
  std::atomic<bool> cancelled{false};
};

RepeatingTimer::RepeatingTimer(Queue queue, std::chrono::nanoseconds interval, std::function<void()> handler)
    : state_(std::make_shared<State>(std::move(queue), interval, std::move(handler))) {
  asio::post(state_->queue.executor(), [state = state_] {
    state->next = std::chrono::steady_clock::now();
    state->fire();
  });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
  if (state_->cancelled.exchange(true)) return;
  asio::post(state_->queue.executor(), [state = state_] { state->timer.cancel(); });
}

}  // namespace vnp::dispatch
