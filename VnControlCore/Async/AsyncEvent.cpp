#include "VnControlCore/Async/AsyncEvent.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "vnbase/threading/Mutex.h"

namespace vn::detail {

// One suspended waiter. It resumes exactly once, by a post to its own executor, so it never runs
// under the event's lock or inside the resolver's call.
class EventCore::Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void resume(std::exception_ptr error) = 0;
};

namespace {

template <class Handler>
class HandlerWaiter : public EventCore::Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void resume(std::exception_ptr error) override {
    Executor work = work_;
    asio::post(work, [handler = std::move(handler_), error, work]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(std::exception_ptr(), error);
    });
  }

 private:
  Handler handler_;
  Executor work_;  // keeps the waiter's executor alive while it is parked
};

}  // namespace

struct EventAccess {
  // Registers a waiter, or hands back the outcome when the event has already happened.
  static std::optional<std::exception_ptr> park(EventCore& core, std::uint64_t& key,
                                                std::unique_ptr<EventCore::Waiter>& waiter) {
    vnbase::MutexLock lock(core.mutex_);
    if (core.happened_) return core.error_;
    key = core.nextKey_++;
    core.waiters_.emplace(key, std::move(waiter));
    return std::nullopt;
  }

  static std::unique_ptr<EventCore::Waiter> take(EventCore& core, std::uint64_t key) {
    vnbase::MutexLock lock(core.mutex_);
    auto found = core.waiters_.find(key);
    if (found == core.waiters_.end()) return nullptr;
    auto waiter = std::move(found->second);
    core.waiters_.erase(found);
    return waiter;
  }
};

EventCore::EventCore() = default;
EventCore::~EventCore() = default;

bool EventCore::resolve(std::exception_ptr error, const std::function<void()>& store) {
  std::map<std::uint64_t, std::unique_ptr<Waiter>> waiters;
  {
    vnbase::MutexLock lock(mutex_);
    if (happened_) return false;
    if (store) store();
    happened_ = true;
    error_ = error;
    waiters.swap(waiters_);
  }
  for (auto& [key, waiter] : waiters) waiter->resume(error);
  return true;
}

bool EventCore::hasHappened() const {
  vnbase::MutexLock lock(mutex_);
  return happened_;
}

std::exception_ptr EventCore::error() const {
  vnbase::MutexLock lock(mutex_);
  return error_;
}

namespace {

// Installed in the waiting task's cancellation slot for as long as the waiter is parked. Slot
// handlers run on the task's strand, as does the waiter's resumption.
struct CancelHandler {
  std::shared_ptr<EventCore> core;
  std::uint64_t key;
  CancelReaction reaction;
  std::function<void()> onCancel;

  void operator()(asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    if (reaction == CancelReaction::forward) {
      if (auto call = std::exchange(onCancel, nullptr)) call();
      return;
    }
    // A waiter already taken by the resolution is resumed by it.
    if (auto waiter = EventAccess::take(*core, key)) waiter->resume(cancellationError());
  }
};

}  // namespace

Task<std::exception_ptr> awaitEvent(std::shared_ptr<EventCore> core, CancelReaction reaction,
                                    std::function<void()> onCancel) {
  // A resolved event answers even a task that is already cancelled.
  if (core->hasHappened()) co_return core->error();
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    if (reaction == CancelReaction::resume) co_return cancellationError();
    if (reaction == CancelReaction::forward && onCancel) std::exchange(onCancel, nullptr)();
  }

  auto initiation = [core, reaction, onCancel = std::move(onCancel)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_ptr<EventCore::Waiter> waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
    // The slot is served on this strand, so nothing can cancel between parking and installing.
    std::uint64_t key = 0;
    if (auto happened = EventAccess::park(*core, key, waiter)) {
      waiter->resume(*happened);
      return;
    }
    if (reaction != CancelReaction::ignore && slot.is_connected()) {
      slot.template emplace<CancelHandler>(CancelHandler{core, key, reaction, std::move(onCancel)});
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::exception_ptr)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace vn::detail
