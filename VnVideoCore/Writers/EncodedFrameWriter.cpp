/*
 * Keeps the two writer interfaces' destructors in one place and decides, from a sink's own report
 * of unfinished writes, whether another frame may be encoded.
 */
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

EncodedFrameWriter::~EncodedFrameWriter() = default;
VideoStreamTimedMetadataWriter::~VideoStreamTimedMetadataWriter() = default;

bool hasCapacityForFrame(const DataConsumer& consumer, ControlCoreLogger& logger) {
  const auto consumption = consumer.consumption();
  const auto* queued = std::get_if<DataConsumption::Queued>(&consumption.value());
  // A sink that reports no queue counts as free; 2 unprocessed writes still pass, 3 do not.
  if (queued == nullptr || queued->unprocessed < 3) return true;
  logger.log("Consumer is overflown. Number of unsent frames: " + std::to_string(queued->unprocessed));
  return false;
}

}  // namespace vn
