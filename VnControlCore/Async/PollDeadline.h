// A time limit with words for what is awaited, and the error that says it passed.
#pragma once

#include <functional>
#include <string>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct PollDeadline {
  double timeout = 0;  // seconds, counted from start()
  std::string waitingFor;

  // Starts the clock: the returned function throws PollTimeoutError once the deadline has
  // passed (at or after the end) and returns otherwise. It can be called from any thread.
  std::function<void()> start() const;

  bool operator==(const PollDeadline&) const = default;
};

class PollTimeoutError : public Error {
 public:
  explicit PollTimeoutError(PollDeadline deadline);
  const PollDeadline& deadline() const { return deadline_; }

 private:
  PollDeadline deadline_;
};

}  // namespace vn
