/*
 * Runs a job on another queue while the calling coroutine is suspended, with one post to the queue
 * and one back to the caller's executor. Cancellation only calls onCancel; the wait still lasts
 * until the job has returned or thrown.
 */
#include "VnControlCore/Async/Perform.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vn::detail {

Task<void> performOn(Strand queue, Job job, std::function<void()> onCancel) {
  auto initiation = [queue = std::move(queue), job = std::move(job),
                     onCancel = std::move(onCancel)](auto handler) mutable {
    // Tracked work keeps the caller's context from running out of work while the job is elsewhere.
    Executor caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    if (onCancel) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) {
        // May run before the job starts, alongside it, or after it returned but before the slot is
        // cleared.
        slot.assign([onCancel = std::move(onCancel)](asio::cancellation_type) { onCancel(); });
      }
    }
    asio::post(queue.executor(), [job = std::move(job), handler = std::move(handler), caller]() mutable {
      std::exception_ptr error;
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      // The slot is cleared on the caller's executor, where cancellation is emitted, before resuming.
      asio::post(caller, [handler = std::move(handler), error]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        // A null error lets the co_await return; any other is rethrown from it.
        std::move(handler)(error);
      });
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(std::move(initiation),
                                                                                          asio::use_awaitable);
}

}  // namespace vn::detail
