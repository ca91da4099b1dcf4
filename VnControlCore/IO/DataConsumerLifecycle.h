// A byte sink that tells when it has finished with everything it received.
#pragma once

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class DataConsumerLifecycle : public DataConsumer {
 public:
  // Resolved when the sink has finished, at or after end of file; each sink says when exactly.
  virtual const AsyncEvent<>& finishedConsuming() const = 0;

  // Returns once the sink has finished (at once if it already has); throws the event's error, or
  // the cancellation error when the waiting task is cancelled, which leaves the sink as it was.
  Task<void> awaitFinishedConsuming() const { return finishedConsuming().wait(); }
};

}  // namespace vn
