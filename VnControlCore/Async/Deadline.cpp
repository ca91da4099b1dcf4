#include "VnControlCore/Async/Deadline.h"

#include <mutex>

#include "VnControlCore/Async/ContinuousTimer.h"
#include "VnControlCore/Async/Seconds.h"

namespace vn {

struct Deadline::Timer {
  explicit Timer(Executor serial) : timer(std::move(serial)) {}
  // Guards `expire` against a cancel from another thread; the asio timer is only cancelled.
  std::mutex mutex;
  detail::ContinuousTimer timer;
  std::function<void()> expire;

  std::function<void()> takeExpire() {
    std::lock_guard lock(mutex);
    return std::exchange(expire, nullptr);
  }
};

Deadline::Deadline(Executor serial, double seconds, std::function<void()> expire)
    : Deadline(std::move(serial), durationFromSeconds(seconds), std::move(expire)) {}

Deadline::Deadline(Executor serial, std::chrono::nanoseconds delay, std::function<void()> expire)
    : timer_(std::make_shared<Timer>(std::move(serial))) {
  timer_->expire = std::move(expire);
  timer_->timer.expires_after(delay);
  timer_->timer.async_wait([timer = timer_](const std::error_code&) {
    // A cancel that came after the time passed finds the handler queued: it must still win.
    if (std::function<void()> expire = timer->takeExpire()) expire();
  });
}

Deadline::~Deadline() { cancel(); }

void Deadline::cancel() {
  // Destroyed outside the lock: what `expire` holds may take locks of its own as it goes.
  std::function<void()> released = timer_->takeExpire();
  std::lock_guard lock(timer_->mutex);
  timer_->timer.cancel();
}

}  // namespace vn
