// The stream's way into its byte sink. Frames come from encoder threads and chapter texts from the
// stream: each is composed by its writer in the writers' one turn (their contract leaves
// serialising to the owner) and queued in that order; the sink writes come after the turn, in the
// same order. So a slow reader holds back the threads whose writes wait, never a writer that
// composes the next frame or text.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class VideoStreamOutput {
 public:
  explicit VideoStreamOutput(std::shared_ptr<DataConsumer> sink) : sink_(std::move(sink)) {}

  // Composes in the turn, into a consumer that keeps what it is given, then writes that into the
  // sink and returns once it is written. Bytes within `borrowed` (a sample's data, alive until
  // this returns) go to the sink as they are; every other byte is copied. Throws what `compose` or
  // the sink throws; a failed `compose` writes nothing.
  void write(const std::function<void(DataConsumer&)>& compose, std::span<const ByteView> borrowed = {});

 private:
  // One sink call, as it was made.
  struct Write {
    bool gathered = false;
    std::vector<ByteView> pieces;
  };
  struct Pending {
    // Stable storage for the copied bytes the pieces point into.
    std::deque<Bytes> copies;
    std::vector<Write> writes;
    std::exception_ptr failure;
  };
  class Recorder;

  // Writes whatever is queued, oldest first.
  void drain() VN_REQUIRES(writing_);

  const std::shared_ptr<DataConsumer> sink_;
  vnbase::Mutex turn_;
  // Held across sink calls; taken after the turn is given up.
  vnbase::Mutex writing_;
  vnbase::Mutex queueLock_;
  std::deque<std::shared_ptr<Pending>> queue_ VN_GUARDED_BY(queueLock_);
};

}  // namespace vn
