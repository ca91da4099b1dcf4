#include "VnSimulatorVideo/Encoding/TimedMetadataConsumer.h"

namespace vn {

TimedMetadataConsumer::~TimedMetadataConsumer() = default;

void TransportTimedMetadataConsumer::writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) {
  if (!timedMetadataWriter_) {
    logger.log("writeTimedMetadata: not supported for this transport, dropping");
    return;
  }
  std::lock_guard turn(*writerTurn_);
  timedMetadataWriter_->writeTimedMetadata(text, *consumer_);
}

}  // namespace vn
