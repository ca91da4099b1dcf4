/*
 * Builds serial executors and gives tasks one way to make, recognise and check for cancellation:
 * asio's operation_aborted error. Sleeps go to the continuous clock.
 */
#include "VnControlCore/Async/Task.h"

#include <asio/error.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "VnControlCore/Async/Clock.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

Strand::Strand() : executor_(asio::make_strand(vnp::dispatch::sharedPool())) {}

Strand::Strand(const vnp::dispatch::Queue& queue) : executor_(queue.executor()) {}

// Nothing here checks that the executor is serial; that is the caller's promise.
Strand Strand::adopting(Executor serial) { return Strand(std::move(serial)); }

std::exception_ptr cancellationError() {
  return std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
}

void throwCancellation() { throw asio::system_error(asio::error::operation_aborted); }

bool isCancellation(const std::exception_ptr& error) {
  // A null pointer stands for success, and rethrowing null is undefined.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& systemError) {
    // The code is all that is compared, so an asio operation aborted for another reason, such as a
    // closed socket, counts too.
    return systemError.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

Task<bool> isCancelled() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

Task<void> checkCancellation() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throwCancellation();
}

Task<void> sleepFor(double seconds) { return continuousClock()->sleep(seconds); }

Task<void> sleepFor(std::chrono::nanoseconds duration) { return continuousClock()->sleep(duration); }

}  // namespace vn
