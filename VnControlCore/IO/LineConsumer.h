// The sink that cuts a byte stream at line feeds and hands each line to a callback, on a serial
// queue or on the feeding thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "VnControlCore/IO/DataConsumerLifecycle.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class LineConsumer final : public DataConsumerLifecycle {
 public:
  // How lines are delivered: asynchronously on a queue, or on the feeding thread before the
  // feeding call returns (the callback then runs under the consumer's lock and must not feed it).
  class Delivery {
   public:
    static Delivery queue(vnp::dispatch::Queue queue) { return Delivery(std::move(queue)); }
    static Delivery synchronous() { return Delivery(std::nullopt); }
    const std::optional<vnp::dispatch::Queue>& deliveryQueue() const { return queue_; }

   private:
    explicit Delivery(std::optional<vnp::dispatch::Queue> queue) : queue_(std::move(queue)) {}
    std::optional<vnp::dispatch::Queue> queue_;
  };

  LineConsumer(Delivery delivery, std::function<void(const Bytes&)> dataConsumer);
  // Each line as UTF-8 text; a line that is not valid UTF-8 arrives as "non-utf8".
  static std::shared_ptr<LineConsumer> withTextLines(Delivery delivery,
                                                     std::function<void(const std::string&)> consumer);

  // A new serial queue "com.quorvel.VnControlCore.LineConsumer".
  static vnp::dispatch::Queue privateQueue();

  // Delivers every line the chunk completes; the bytes after the last line feed wait for more.
  void consumeData(ByteView data) override;
  // Delivers what is left as the last line unless it is empty, then happens once that line has
  // been handed to the callback. Later chunks and ends of file are ignored.
  void consumeEndOfFile() override;
  const AsyncEvent<>& finishedConsuming() const override { return *finishedConsuming_; }
  std::string description() const override { return "Line Consumer"; }

 private:
  void deliver(Bytes line);

  Delivery delivery_;
  std::function<void(const Bytes&)> consumer_;
  vnbase::Mutex lock_;
  std::optional<Bytes> pending_ VN_GUARDED_BY(lock_) = Bytes();
  // Shared with the block that resolves it on the delivery queue.
  std::shared_ptr<AsyncEvent<>> finishedConsuming_ = std::make_shared<AsyncEvent<>>();
};

}  // namespace vn
