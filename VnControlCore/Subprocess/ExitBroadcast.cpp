#include "VnControlCore/Subprocess/ExitBroadcast.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vn {
namespace {

struct DeadlinePassed {};

constexpr double kPollInterval = 0.02;

// A sleep that the waiting task's cancellation cannot end early.
Task<void> sleepIgnoringCancellation(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, durationFromSeconds(seconds));
  co_await timer.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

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
  co_await asio::this_coro::throw_if_cancelled(false);
  double elapsed = 0;
  while (true) {
    if (auto result = exited.result()) {
      if (const auto* error = std::get_if<std::exception_ptr>(&*result)) {
        std::rethrow_exception(*error);
      }
      co_return std::get<TerminationStatus>(*result);
    }
    if (within && elapsed >= *within) {
      co_return std::nullopt;
    }
    co_await sleepIgnoringCancellation(kPollInterval);
    elapsed += kPollInterval;
  }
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
