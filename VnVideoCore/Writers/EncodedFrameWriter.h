// What a video stream writes with: a frame writer that frames each encoded sample into a byte
// sink, and optionally a writer of timed metadata (chapter texts) into the same stream.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Utility/ControlCoreLogger.h"
#include "VnControlCore/Utility/DataConsumer.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn {

class EncodedFrameWriter {
 public:
  virtual ~EncodedFrameWriter();
  // Frames one sample and hands its bytes to the consumer before returning. Fails with
  // EncodedFrameWriterError (or the writer's own error).
  virtual void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) = 0;
};

class VideoStreamTimedMetadataWriter {
 public:
  virtual ~VideoStreamTimedMetadataWriter();
  // Writes one text into the stream at the current stream time.
  virtual void writeTimedMetadata(const std::string& text, DataConsumer& consumer) = 0;
};

struct VideoStreamFrameWriters {
  std::shared_ptr<EncodedFrameWriter> frameWriter;
  // When present, the same object as frameWriter.
  std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter;
};

// The back-pressure test made before encoding a frame: false, with a log line, when the sink has
// more than two writes waiting.
bool hasCapacityForFrame(const DataConsumer& consumer, ControlCoreLogger& logger);

}  // namespace vn
