// An asynchronous sequence with a buffer of the consumer's choosing: everything (unbounded), the
// oldest n elements, or the newest n. It ends once, normally or with an error, or when its
// consumer stops listening.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Task.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

struct StreamBuffering {
  enum class Kind { unbounded, oldest, newest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  static StreamBuffering unbounded() { return {Kind::unbounded, 0}; }
  // Keeps the first `limit` undelivered elements; later ones are dropped.
  static StreamBuffering bufferingOldest(std::size_t limit) { return {Kind::oldest, limit}; }
  // Keeps the last `limit` undelivered elements; older ones are dropped.
  static StreamBuffering bufferingNewest(std::size_t limit) { return {Kind::newest, limit}; }
};

template <class T>
class BufferedStream {
  struct State;

 public:
  enum class Termination { finished, cancelled };

  // The producer's side; copies share the stream.
  class Continuation {
   public:
    // Ignored once the stream has ended.
    void yield(T value) const {
      state_->yield(std::move(value), [](const T&) { return false; });
    }
    // Like yield, except that when `merges(newest)` says the newest undelivered element already
    // stands for the value, the value is merged into it instead of taking room of its own.
    template <class Merges>
    void yieldMerging(T value, Merges merges) const {
      state_->yield(std::move(value), merges);
    }
    // Ends the stream: buffered elements are still delivered, then next() gives nothing, or
    // throws `error` when one is given. Later calls are ignored.
    void finish(std::exception_ptr error = nullptr) const {
      state_->terminate(Termination::finished, std::move(error), true);
    }

   private:
    friend class BufferedStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit BufferedStream(StreamBuffering buffering = StreamBuffering::unbounded())
      : state_(std::make_shared<State>(buffering)) {}
  BufferedStream(BufferedStream&& other) noexcept = default;
  BufferedStream& operator=(BufferedStream&&) = delete;
  // A stream dropped before it ended counts as cancelled.
  ~BufferedStream() {
    if (state_) state_->terminate(Termination::cancelled, nullptr, false);
  }

  Continuation continuation() const { return Continuation(state_); }
  // Called once, outside any lock, when the stream ends; at once when it has already ended.
  void setOnTermination(std::function<void(Termination)> handler) { state_->setOnTermination(std::move(handler)); }
  // Keeps an object alive for as long as the consumer holds the stream.
  void retain(std::shared_ptr<void> object) { retained_.push_back(std::move(object)); }

  // The next element, or nothing once the stream has finished. One consumer at a time. When the
  // waiting task is cancelled the stream ends as cancelled and next() throws the cancellation error.
  Task<std::optional<T>> next() { return nextOf(state_); }

 private:
  struct State {
    explicit State(StreamBuffering buffering) : buffering(buffering) {}

    StreamBuffering buffering;
    vnbase::Mutex mutex;
    std::deque<T> buffer VN_GUARDED_BY(mutex);
    bool ended VN_GUARDED_BY(mutex) = false;
    std::optional<Termination> termination VN_GUARDED_BY(mutex);
    std::exception_ptr error VN_GUARDED_BY(mutex);
    std::shared_ptr<detail::EventCore> wake VN_GUARDED_BY(mutex);  // set while the consumer is parked
    std::function<void(Termination)> onTermination VN_GUARDED_BY(mutex);

    template <class Merges>
    void yield(T value, const Merges& merges) {
      std::shared_ptr<detail::EventCore> parked;
      {
        vnbase::MutexLock lock(mutex);
        if (ended) return;
        if (!buffer.empty() && merges(buffer.back())) return;
        switch (buffering.kind) {
          case StreamBuffering::Kind::unbounded:
            buffer.push_back(std::move(value));
            break;
          case StreamBuffering::Kind::oldest:
            if (buffer.size() < buffering.limit) buffer.push_back(std::move(value));
            break;
          case StreamBuffering::Kind::newest:
            if (buffering.limit == 0) break;
            if (buffer.size() == buffering.limit) buffer.pop_front();
            buffer.push_back(std::move(value));
            break;
        }
        parked = std::move(wake);
      }
      if (parked) parked->resolve(nullptr);
    }

    void terminate(Termination how, std::exception_ptr failure, bool keepBuffer) {
      std::shared_ptr<detail::EventCore> parked;
      std::function<void(Termination)> handler;
      {
        vnbase::MutexLock lock(mutex);
        if (ended) return;
        ended = true;
        termination = how;
        error = std::move(failure);
        if (!keepBuffer) buffer.clear();
        parked = std::move(wake);
        handler = std::move(onTermination);
      }
      if (parked) parked->resolve(nullptr);
      if (handler) handler(how);
    }

    void setOnTermination(std::function<void(Termination)> handler) {
      std::optional<Termination> already;
      {
        vnbase::MutexLock lock(mutex);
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
        vnbase::MutexLock lock(state->mutex);
        if (!state->buffer.empty()) {
          std::optional<T> value(std::move(state->buffer.front()));
          state->buffer.pop_front();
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

  std::shared_ptr<State> state_;
  std::vector<std::shared_ptr<void>> retained_;
};

}  // namespace vn
