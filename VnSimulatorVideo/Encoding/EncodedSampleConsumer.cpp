/*
 * Hands an encoded sample to the frame writer inside the output's write, and turns a standard
 * exception from either the writer or the sink into a log line and a false result.
 */
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"

#include <exception>

#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn {

EncodedSampleConsumer::~EncodedSampleConsumer() = default;

bool DataConsumerEncodedSampleConsumer::consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) {
  try {
    // The sample's own bytes reach the sink without a copy.
    std::vector<ByteView> borrowed;
    // A sample without a data buffer leaves the list empty, so every byte the writer emits is
    // copied.
    if (const auto& data = sample.dataBuffer()) borrowed = contiguousRanges(*data);
    output_->write([&](DataConsumer& into) { frameWriter_->write(sample, into, logger); }, borrowed);
    return true;
  } catch (const std::exception& error) {
    logger.log(std::string("Failed to write encoded sample: ") + error.what());
    return false;
  }
}

}  // namespace vn
