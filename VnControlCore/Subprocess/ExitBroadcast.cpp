#include "VnControlCore/Subprocess/ExitBroadcast.h"

namespace vn {
namespace {

struct DeadlinePassed {};

}  // namespace

Task<TerminationStatus> ExitBroadcast::status() const { return exited.wait(); }

Task<std::optional<TerminationStatus>> ExitBroadcast::status(std::optional<double> within) const {
  if (!within) {
    TerminationStatus known = co_await exited.wait();
    co_return known;
  }
  std::optional<TerminationStatus> known;
  try {
    known = co_await withTimeout<TerminationStatus>(
        *within, [] { return std::make_exception_ptr(DeadlinePassed{}); }, exited.wait());
  } catch (const DeadlinePassed&) {
    // Not known in time: the answer is absent.
  }
  co_return known;
}

Task<std::optional<TerminationStatus>> ExitBroadcast::statusIgnoringCancellation(std::optional<double> within) const {
  // A known status or no time to wait needs no wait at all, so even a cancelled task gets it.
  if (auto result = exited.result()) {
    if (const auto* error = std::get_if<std::exception_ptr>(&*result)) {
      std::rethrow_exception(*error);
    }
    co_return std::get<TerminationStatus>(*result);
  }
  if (within && *within <= 0) {
    co_return std::nullopt;
  }
  std::optional<TerminationStatus> known = co_await ignoringCancellation(status(within));
  co_return known;
}

std::optional<TerminationStatus> ExitBroadcast::current() const {
  auto result = exited.result();
  if (!result) {
    return std::nullopt;
  }
  if (const auto* status = std::get_if<TerminationStatus>(&*result)) {
    return *status;
  }
  return std::nullopt;
}

}  // namespace vn
