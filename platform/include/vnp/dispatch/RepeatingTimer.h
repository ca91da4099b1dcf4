// A timer source that fires on a serial queue at once and then every interval, until cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "vnp/dispatch/Queue.h"

namespace vnp::dispatch {

class RepeatingTimer {
 public:
  RepeatingTimer(Queue queue, std::chrono::nanoseconds interval, std::function<void()> handler);
  // Cancels.
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Called on the queue (the handler may cancel its own timer), no firing follows. From another
  // thread, one firing already on its way may still run.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vnp::dispatch
