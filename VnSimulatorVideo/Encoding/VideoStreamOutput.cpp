/*
 * Splits each write into two stages: compose runs under turn_ against a Recorder that keeps the
 * calls, and the kept calls are replayed into the sink under writing_. The queue carries the
 * composing order from one stage to the other, and a thread in drain() may write entries that
 * other threads queued. A sink failure is therefore stored in its entry and rethrown by the thread
 * that queued it.
 */
#include "VnSimulatorVideo/Encoding/VideoStreamOutput.h"

#include <functional>

#include "vnbase/threading/Mutex.h"

namespace vn {

class VideoStreamOutput::Recorder final : public DataConsumer {
 public:
  Recorder(Pending& pending, std::span<const ByteView> borrowed) : pending_(pending), borrowed_(borrowed) {}

  void consumeData(ByteView data) override { pending_.writes.push_back({false, {kept(data)}}); }
  void consumeGathered(std::span<const ByteView> pieces) override {
    Write write{true, {}};
    for (const ByteView& piece : pieces) write.pieces.push_back(kept(piece));
    pending_.writes.push_back(std::move(write));
  }
  void consumeEndOfFile() override {}
  DataConsumption consumption() const override { return DataConsumption::synchronous(); }

 private:
  // A piece lying wholly inside one borrowed range is kept as a view; one that crosses a range's
  // end is copied. Copies live in a deque because appending to it does not move earlier elements,
  // so views already taken stay valid.
  ByteView kept(ByteView piece) {
    const auto within = [&](const ByteView& range) {
      // Gives a total order even for pointers into unrelated buffers, where the built-in
      // comparison is unspecified.
      const std::less_equal<const std::uint8_t*> notAfter;
      return notAfter(range.data(), piece.data()) && notAfter(piece.data() + piece.size(), range.data() + range.size());
    };
    for (const ByteView& range : borrowed_) {
      if (within(range)) return piece;
    }
    const Bytes& copy = pending_.copies.emplace_back(piece.begin(), piece.end());
    return copy;
  }

  Pending& pending_;
  std::span<const ByteView> borrowed_;
};

void VideoStreamOutput::write(const std::function<void(DataConsumer&)>& compose, std::span<const ByteView> borrowed) {
  auto pending = std::make_shared<Pending>();
  {
    vnbase::MutexLock turn(turn_);
    Recorder recorder(*pending, borrowed);
    compose(recorder);
    // Taken while the turn is still held; otherwise another thread could compose later and queue
    // earlier.
    vnbase::MutexLock queue(queueLock_);
    queue_.push_back(pending);
  }
  // Queued before this wait, so written by the time it ends: by this thread, or by one that held
  // the writing before.
  {
    vnbase::MutexLock writing(writing_);
    drain();
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
}

void VideoStreamOutput::drain() {
  for (;;) {
    std::shared_ptr<Pending> next;
    {
      // Released before the sink is called, so composing threads can queue while a slow write
      // runs.
      vnbase::MutexLock queue(queueLock_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      for (const Write& write : next->writes) {
        if (write.gathered) {
          sink_->consumeGathered(write.pieces);
        } else {
          sink_->consumeData(write.pieces.front());
        }
      }
    } catch (...) {
      // The rest of this entry's calls are skipped, and the loop goes on with the next entry.
      next->failure = std::current_exception();
    }
  }
}

}  // namespace vn
