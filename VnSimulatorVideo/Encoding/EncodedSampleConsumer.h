// The outlet of encoded samples: a framed byte stream, or a recording file.
#pragma once

#include <memory>
#include <mutex>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn {

class EncodedSampleConsumer {
 public:
  virtual ~EncodedSampleConsumer();
  // True when the sample was written.
  virtual bool consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) = 0;
};

// Frames each sample with the stream's writer into its byte sink. Samples come from encoder
// threads and chapter texts from the stream, so every user of one writer object takes the same
// turn around its calls (the writers' contract leaves serialising to their owner).
class DataConsumerEncodedSampleConsumer final : public EncodedSampleConsumer {
 public:
  DataConsumerEncodedSampleConsumer(std::shared_ptr<DataConsumer> consumer,
                                    std::shared_ptr<EncodedFrameWriter> frameWriter,
                                    std::shared_ptr<std::mutex> writerTurn = std::make_shared<std::mutex>())
      : consumer_(std::move(consumer)), frameWriter_(std::move(frameWriter)), writerTurn_(std::move(writerTurn)) {}

  // A writer failure is logged and answered with false.
  bool consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) override;

 private:
  std::shared_ptr<DataConsumer> consumer_;
  std::shared_ptr<EncodedFrameWriter> frameWriter_;
  std::shared_ptr<std::mutex> writerTurn_;
};

}  // namespace vn
