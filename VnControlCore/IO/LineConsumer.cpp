/*
 * Gathers incoming bytes in one buffer, cuts it at line feeds and passes each line on, directly or
 * through the delivery queue. The lock covers the buffer and the order of delivery, and an absent
 * buffer marks that end of file has been handled.
 */
#include "VnControlCore/IO/LineConsumer.h"

#include <algorithm>

#include "VnControlCore/Text/UnicodeText.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

LineConsumer::LineConsumer(Delivery delivery, std::function<void(const Bytes&)> dataConsumer)
    : delivery_(std::move(delivery)), consumer_(std::move(dataConsumer)) {}

std::shared_ptr<LineConsumer> LineConsumer::withTextLines(Delivery delivery,
                                                          std::function<void(const std::string&)> consumer) {
  return std::make_shared<LineConsumer>(std::move(delivery), [consumer = std::move(consumer)](const Bytes& line) {
    consumer(decodeUTF8(line).value_or("non-utf8"));
  });
}

vnp::dispatch::Queue LineConsumer::privateQueue() {
  return vnp::dispatch::Queue("com.quorvel.VnControlCore.LineConsumer");
}

void LineConsumer::consumeData(ByteView data) {
  vnbase::MutexLock hold(lock_);
  if (!pending_) return;
  Bytes& work = *pending_;
  work.insert(work.end(), data.begin(), data.end());
  // With "ab" left over and "c\nd" arriving, "abc" is delivered and "d" stays. The buffer is
  // trimmed once after the loop, since erasing earlier would invalidate the iterators.
  auto lineStart = work.begin();
  for (auto lineFeed = std::find(lineStart, work.end(), 0x0A); lineFeed != work.end();
       lineFeed = std::find(lineStart, work.end(), 0x0A)) {
    deliver(Bytes(lineStart, lineFeed));
    lineStart = lineFeed + 1;
  }
  work.erase(work.begin(), lineStart);
}

void LineConsumer::consumeEndOfFile() {
  vnbase::MutexLock hold(lock_);
  if (!pending_) return;
  Bytes rest = std::move(*pending_);
  pending_.reset();
  if (!rest.empty()) deliver(std::move(rest));
  if (const auto& queue = delivery_.deliveryQueue()) {
    // Queued behind the last line on the serial queue, so it resolves after that line's callback.
    // It holds the event itself, not this consumer, which may be gone by then.
    queue->async([finished = finishedConsuming_] { finished->happen(); });
  } else {
    finishedConsuming_->happen();
  }
}

void LineConsumer::deliver(Bytes line) {
  if (const auto& queue = delivery_.deliveryQueue()) {
    queue->async([consumer = consumer_, line = std::move(line)] { consumer(line); });
  } else {
    consumer_(line);
  }
}

}  // namespace vn
