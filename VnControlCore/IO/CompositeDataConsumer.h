// The sink that hands every chunk and the end of file to an ordered list of sinks.
#pragma once

#include <memory>
#include <vector>

#include "VnControlCore/IO/DataConsumerLifecycle.h"

namespace vn {

class CompositeDataConsumer final : public DataConsumerLifecycle {
 public:
  explicit CompositeDataConsumer(std::vector<std::shared_ptr<DataConsumer>> consumers);

  // On the calling thread, in list order.
  void consumeData(ByteView data) override;
  void consumeGathered(std::span<const ByteView> pieces) override;
  // Ends every child in order, then happens; it does not wait for the children's own lifecycles.
  void consumeEndOfFile() override;
  const AsyncEvent<>& finishedConsuming() const override { return finishedConsuming_; }
  // "Composite Consumer [<child>, <child>]"
  std::string description() const override;

  const std::vector<std::shared_ptr<DataConsumer>>& consumers() const { return consumers_; }

 private:
  std::vector<std::shared_ptr<DataConsumer>> consumers_;
  AsyncEvent<> finishedConsuming_;
};

}  // namespace vn
