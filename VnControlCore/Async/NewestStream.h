// An asynchronous sequence that keeps only the newest undelivered element: a value yielded while
// the consumer is busy replaces one it has not taken yet.
#pragma once

#include <exception>
#include <functional>
#include <optional>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Task.h"

namespace vn {

template <class T>
class NewestStream {
 public:
  using Termination = typename BufferedStream<T>::Termination;

  NewestStream() : stream_(StreamBuffering::bufferingNewest(1)), producer_(stream_.continuation()) {}
  NewestStream(const NewestStream&) = delete;
  NewestStream& operator=(const NewestStream&) = delete;

  // Ignored once the stream has ended.
  void yield(T value) { producer_.yield(std::move(value)); }
  // Ends the stream: an undelivered element is still delivered, then next() gives nothing, or
  // throws `error` when one is given.
  void finish(std::exception_ptr error = nullptr) { producer_.finish(std::move(error)); }
  // Called once, outside any lock, when the stream ends; at once when it has already ended.
  void setOnTermination(std::function<void(Termination)> handler) { stream_.setOnTermination(std::move(handler)); }

  // The next element, or nothing once the stream has finished. One consumer at a time. When the
  // waiting task is cancelled the stream ends as cancelled and next() throws the cancellation error.
  Task<std::optional<T>> next() { return stream_.next(); }

 private:
  BufferedStream<T> stream_;
  typename BufferedStream<T>::Continuation producer_;
};

}  // namespace vn
