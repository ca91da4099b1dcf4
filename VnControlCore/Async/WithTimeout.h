// Races an operation against a deadline: the first of the two to finish decides, whether it
// succeeded or failed. A deadline that passes first cancels the operation and awaits its end
// before the call throws; an operation that ends first removes the deadline's timer.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Async/Task.h"

namespace vn {

// Makes the error thrown when the time runs out.
using ErrorFactory = std::function<std::exception_ptr()>;

namespace detail {

Task<void> raceAgainstTimer(std::chrono::nanoseconds limit, ErrorFactory orThrow, Task<void> operation);

template <class T>
Task<void> storeInto(Task<T> operation, std::shared_ptr<std::optional<T>> result) {
  T value = co_await std::move(operation);
  result->emplace(std::move(value));
}

}  // namespace detail

// Cancelling the calling task cancels both the operation and the timer; the first of them to
// end then decides. Seconds go through durationFromSeconds.
template <class T>
Task<T> withTimeout(double seconds, ErrorFactory orThrow, Task<T> operation) {
  const std::chrono::nanoseconds limit = durationFromSeconds(seconds);
  if constexpr (std::is_void_v<T>) {
    co_await detail::raceAgainstTimer(limit, std::move(orThrow), std::move(operation));
  } else {
    auto result = std::make_shared<std::optional<T>>();
    co_await detail::raceAgainstTimer(limit, std::move(orThrow), detail::storeInto(std::move(operation), result));
    co_return std::move(**result);
  }
}

}  // namespace vn
