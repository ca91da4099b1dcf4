/*
 * Composes a chapter text inside the output's write, so an exception from the writer or the sink
 * reaches the caller; a null writer drops the text.
 */
#include "VnSimulatorVideo/Encoding/TimedMetadataConsumer.h"

namespace vn {

TimedMetadataConsumer::~TimedMetadataConsumer() = default;

void TransportTimedMetadataConsumer::writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) {
  if (!timedMetadataWriter_) {
    logger.log("writeTimedMetadata: not supported for this transport, dropping");
    return;
  }
  output_->write([&](DataConsumer& into) { timedMetadataWriter_->writeTimedMetadata(text, into); });
}

}  // namespace vn
