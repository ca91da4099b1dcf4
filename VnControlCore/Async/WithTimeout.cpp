#include "VnControlCore/Async/WithTimeout.h"

#include <stdexcept>

#include "VnControlCore/Async/Race.h"

namespace vn::detail {

namespace {

Task<void> failAfter(std::chrono::nanoseconds limit, ErrorFactory orThrow) {
  co_await sleepFor(limit);
  std::exception_ptr error = orThrow ? orThrow() : nullptr;
  if (!error) throw std::logic_error("A time-out made no error");
  std::rethrow_exception(error);
}

}  // namespace

Task<void> raceAgainstTimer(std::chrono::nanoseconds limit, ErrorFactory orThrow, Task<void> operation) {
  co_await race(std::move(operation), failAfter(limit, std::move(orThrow)));
}

}  // namespace vn::detail
