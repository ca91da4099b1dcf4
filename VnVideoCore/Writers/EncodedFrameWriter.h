// What a video stream writes with: a frame writer that frames each encoded sample into a byte
// sink, and optionally a writer of timed metadata (chapter texts) into the same stream.
//
// The contract every writer keeps, and every owner relies on:
// - The owner serialises the calls of one writer object (frames and chapter texts alike, from
//   whatever threads they come). Writers take no lock, so none is ever held across a sink call
//   or a log line.
// - One frame (or one chapter text) is one sink call: the writer composes it whole and hands it
//   over with one consumeData, or with one consumeGathered when it puts its own bytes around
//   bytes it does not own (minicap's length, MJPEG's ranges), so that those reach a synchronous
//   sink without a copy.
// - A failure writes nothing: every check and every read of the sample comes before that call,
//   and the writer's own state (counters, banner, initialisation) changes only with a frame that
//   was handed over (the fMP4 writer also remembers a failed sample's time, which the next
//   duration may need). A reader never sees half a frame.
// - So a sink's count of unfinished writes is a count of frames, which is what
//   hasCapacityForFrame weighs.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn {

class EncodedFrameWriter {
 public:
  virtual ~EncodedFrameWriter();
  // Frames one sample and hands its bytes to the consumer in one call before returning. Fails
  // with EncodedFrameWriterError (or the writer's own error), having written nothing.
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
// more than two writes, that is frames, waiting.
bool hasCapacityForFrame(const DataConsumer& consumer, ControlCoreLogger& logger);

}  // namespace vn
