/*
 * Spawns a coroutine on a strand and ties it to a control object holding its cancellation signal.
 * Both starting and cancelling are posted to that strand, so the signal and the ended flag need no
 * lock.
 */
#include "VnControlCore/Async/TaskHandle.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

namespace vn::detail {

class TaskControl {
 public:
  explicit TaskControl(Executor strand) : strand(std::move(strand)) {}
  Executor strand;
  // Touched only on the strand.
  asio::cancellation_signal signal;
  bool ended = false;
};

std::shared_ptr<TaskControl> startTask(const Strand& strand, Task<void> task,
                                       std::function<void(std::exception_ptr)> ended) {
  auto control = std::make_shared<TaskControl>(strand.executor());
  // Posted, so the task never runs inside the caller's own step, even on the caller's strand.
  asio::post(control->strand, [control, task = std::move(task), ended = std::move(ended)]() mutable {
    // The completion handler holds the control, so the signal outlives the coroutine that listens
    // to it even if the caller drops the returned pointer.
    asio::co_spawn(control->strand, std::move(task),
                   asio::bind_cancellation_slot(control->signal.slot(),
                                                [control, ended = std::move(ended)](std::exception_ptr error) {
                                                  control->ended = true;
                                                  ended(error);
                                                }));
  });
  return control;
}

void cancelTask(const std::shared_ptr<TaskControl>& control) {
  asio::post(control->strand, [control] {
    // A cancel that follows startTask is queued behind the start, so the slot is connected by the
    // time this emits.
    if (!control->ended) control->signal.emit(asio::cancellation_type::all);
  });
}

}  // namespace vn::detail
