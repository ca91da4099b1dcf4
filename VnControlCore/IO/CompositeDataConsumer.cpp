/*
 * Passes a byte stream to its child sinks one after another, so a slow child delays those behind
 * it, and one that throws keeps the call from reaching them. The list is fixed at construction.
 */
#include "VnControlCore/IO/CompositeDataConsumer.h"

#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

CompositeDataConsumer::CompositeDataConsumer(std::vector<std::shared_ptr<DataConsumer>> consumers)
    : consumers_(std::move(consumers)) {}

void CompositeDataConsumer::consumeData(ByteView data) {
  for (const auto& consumer : consumers_) consumer->consumeData(data);
}

void CompositeDataConsumer::consumeGathered(std::span<const ByteView> pieces) {
  // The pieces go on unjoined, so each child can use its own gather write.
  for (const auto& consumer : consumers_) consumer->consumeGathered(pieces);
}

void CompositeDataConsumer::consumeEndOfFile() {
  for (const auto& consumer : consumers_) consumer->consumeEndOfFile();
  finishedConsuming_.happen();
}

std::string CompositeDataConsumer::description() const {
  std::vector<std::string> children;
  for (const auto& consumer : consumers_) children.push_back(consumer->description());
  return "Composite Consumer " + CollectionInformation::oneLineDescription(children);
}

}  // namespace vn
