#include "VnControlCore/Async/PollDeadline.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "VnControlCore/Async/Seconds.h"

namespace vn {

std::string secondsDescription(double seconds) {
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) {
    const auto exponent = text.find('e');
    text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
  }
  return text;
}

PollTimeoutError::PollTimeoutError(PollDeadline deadline)
    : Error("Timed out after " + secondsDescription(deadline.timeout) + " seconds waiting for " + deadline.waitingFor),
      deadline_(std::move(deadline)) {}

std::function<void()> PollDeadline::start() const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const std::chrono::nanoseconds limit = durationFromSeconds(timeout);
  const Clock::time_point end =
      limit > Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
  return [end, deadline = *this] {
    if (Clock::now() >= end) throw PollTimeoutError(deadline);
  };
}

}  // namespace vn
