#include "VnControlCore/Async/Deadline.h"

#include "VnControlCore/Async/ContinuousTimer.h"
#include "VnControlCore/Async/Seconds.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

struct Deadline::Timer {
  explicit Timer(Executor serial) : timer(std::move(serial)) {}
  // Guards `expire` against a cancel from another thread; the asio timer is only cancelled.
  vnbase::Mutex mutex;
  detail::ContinuousTimer timer;
  std::function<void()> expire VN_GUARDED_BY(mutex);

  std::function<void()> takeExpire() {
    vnbase::MutexLock lock(mutex);
    return std::exchange(expire, nullptr);
  }
};

Deadline::Deadline(Executor serial, double seconds, std::function<void()> expire)
    : Deadline(std::move(serial), durationFromSeconds(seconds), std::move(expire)) {}

Deadline::Deadline(Executor serial, std::chrono::nanoseconds delay, std::function<void()> expire)
    : timer_(std::make_shared<Timer>(std::move(serial))) {
  {
    vnbase::MutexLock lock(timer_->mutex);
    timer_->expire = std::move(expire);
  }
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
  vnbase::MutexLock lock(timer_->mutex);
  timer_->timer.cancel();
}

}  // namespace vn
