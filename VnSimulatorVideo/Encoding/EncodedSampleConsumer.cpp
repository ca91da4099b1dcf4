#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"

#include <exception>

namespace vn {

EncodedSampleConsumer::~EncodedSampleConsumer() = default;

bool DataConsumerEncodedSampleConsumer::consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) {
  try {
    std::lock_guard turn(*writerTurn_);
    frameWriter_->write(sample, *consumer_, logger);
    return true;
  } catch (const std::exception& error) {
    logger.log(std::string("Failed to write encoded sample: ") + error.what());
    return false;
  }
}

}  // namespace vn
