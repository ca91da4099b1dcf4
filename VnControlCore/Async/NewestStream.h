// An asynchronous sequence that keeps only the newest undelivered element: a value yielded while
// the consumer is busy replaces one it has not taken yet.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Task.h"

namespace vn {

template <class T>
class NewestStream {
 public:
  enum class Termination { finished, cancelled };

  NewestStream() = default;
  NewestStream(const NewestStream&) = delete;
  NewestStream& operator=(const NewestStream&) = delete;
  // A stream dropped before it ended counts as cancelled.
  ~NewestStream() { state_->terminate(Termination::cancelled, nullptr, false); }

  // Ignored once the stream has ended.
  void yield(T value) { state_->yield(std::move(value)); }
  // Ends the stream: an undelivered element is still delivered, then next() gives nothing, or
  // throws `error` when one is given.
  void finish(std::exception_ptr error = nullptr) { state_->terminate(Termination::finished, std::move(error), true); }
  // Called once, outside any lock, when the stream ends; at once when it has already ended.
  void setOnTermination(std::function<void(Termination)> handler) { state_->setOnTermination(std::move(handler)); }

  // The next element, or nothing once the stream has finished. One consumer at a time. When the
  // waiting task is cancelled the stream ends as cancelled and next() throws the cancellation error.
  Task<std::optional<T>> next() { return nextOf(state_); }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> pending;
    bool ended = false;
    std::optional<Termination> termination;
    std::exception_ptr error;
    std::shared_ptr<detail::EventCore> wake;  // set while the consumer is parked
    std::function<void(Termination)> onTermination;

    void yield(T value) {
      std::shared_ptr<detail::EventCore> parked;
      {
        std::lock_guard lock(mutex);
        if (ended) return;
        pending = std::move(value);
        parked = std::move(wake);
      }
      if (parked) parked->resolve(nullptr);
    }

    void terminate(Termination how, std::exception_ptr failure, bool keepPending) {
      std::shared_ptr<detail::EventCore> parked;
      std::function<void(Termination)> handler;
      {
        std::lock_guard lock(mutex);
        if (ended) return;
        ended = true;
        termination = how;
        error = std::move(failure);
        if (!keepPending) pending.reset();
        parked = std::move(wake);
        handler = std::move(onTermination);
      }
      if (parked) parked->resolve(nullptr);
      if (handler) handler(how);
    }

    void setOnTermination(std::function<void(Termination)> handler) {
      std::optional<Termination> already;
      {
        std::lock_guard lock(mutex);
        if (!ended) {
          onTermination = std::move(handler);
          return;
        }
        already = termination;
      }
      if (handler) handler(*already);
    }
  };

  static Task<std::optional<T>> nextOf(std::shared_ptr<State> state) {
    for (;;) {
      std::shared_ptr<detail::EventCore> wake;
      {
        std::lock_guard lock(state->mutex);
        if (state->pending) {
          std::optional<T> value = std::move(state->pending);
          state->pending.reset();
          co_return value;
        }
        if (state->ended) {
          if (state->error) std::rethrow_exception(state->error);
          co_return std::nullopt;
        }
        wake = state->wake = std::make_shared<detail::EventCore>();
      }
      std::exception_ptr cancelled = co_await detail::awaitEvent(wake, detail::CancelReaction::resume);
      if (cancelled) {
        state->terminate(Termination::cancelled, nullptr, false);
        std::rethrow_exception(cancelled);
      }
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vn
