// The outlet of encoded samples: a framed byte stream, or a recording file.
#pragma once

#include <memory>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Encoding/VideoStreamOutput.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn {

class EncodedSampleConsumer {
 public:
  virtual ~EncodedSampleConsumer();
  // True when the sample was written.
  virtual bool consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) = 0;
};

// Frames each sample with the stream's writer into the stream's output, which it shares with the
// chapter texts of the same writer object.
class DataConsumerEncodedSampleConsumer final : public EncodedSampleConsumer {
 public:
  DataConsumerEncodedSampleConsumer(std::shared_ptr<VideoStreamOutput> output,
                                    std::shared_ptr<EncodedFrameWriter> frameWriter)
      : output_(std::move(output)), frameWriter_(std::move(frameWriter)) {}
  // An output of its own into the sink.
  DataConsumerEncodedSampleConsumer(std::shared_ptr<DataConsumer> sink, std::shared_ptr<EncodedFrameWriter> frameWriter)
      : DataConsumerEncodedSampleConsumer(std::make_shared<VideoStreamOutput>(std::move(sink)),
                                          std::move(frameWriter)) {}

  // A writer or sink failure is logged and answered with false.
  bool consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) override;

 private:
  std::shared_ptr<VideoStreamOutput> output_;
  std::shared_ptr<EncodedFrameWriter> frameWriter_;
};

}  // namespace vn
