// A one-shot timer that fires as close to its deadline as the system allows: it waits on a thread
// whose timer slack is 1 ns, then runs its handler on the target queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vnp/dispatch/Queue.h"

namespace vnp::dispatch {

class StrictTimer {
 public:
  explicit StrictTimer(Queue queue);
  ~StrictTimer();
  StrictTimer(const StrictTimer&) = delete;
  StrictTimer& operator=(const StrictTimer&) = delete;

  // Arms the timer for an absolute machAbsoluteTime() value, replacing any pending shot.
  void scheduleAt(std::uint64_t deadline, std::function<void()> handler);
  // A handler that has not started yet will not run once cancel() returns on the target queue;
  // from another thread it may still run if it was already on its way.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vnp::dispatch
