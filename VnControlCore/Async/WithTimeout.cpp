#include "VnControlCore/Async/WithTimeout.h"

#include <asio/this_coro.hpp>
#include <stdexcept>

#include "VnControlCore/Async/Deadline.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn::detail {

Task<void> raceAgainstTimer(std::chrono::nanoseconds limit, ErrorFactory orThrow, Task<void> operation) {
  const Strand here = Strand::adopting(co_await asio::this_coro::executor);
  TaskHandle<void> running = spawn(here, std::move(operation));
  // Set and read on this strand: the deadline's handler runs here too.
  auto expired = std::make_shared<bool>(false);
  std::exception_ptr failure;
  try {
    Task<void> ended = running.join();
    co_await withDeadline(
        limit,
        [running, expired] {
          // An operation that ended a moment before decided already.
          if (running.isFinished()) return;
          *expired = true;
          running.cancel();
        },
        std::move(ended));
  } catch (...) {
    failure = std::current_exception();
  }
  if (*expired) {
    std::exception_ptr error = orThrow ? orThrow() : nullptr;
    if (!error) throw std::logic_error("A time-out made no error");
    std::rethrow_exception(error);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vn::detail
