// Makes a video stream's frame pushers for its configuration: the raw pusher for BGRA, else the
// encoder of the format, handing its samples to the stream's frame writer, or to the recording
// writer that takes the place of the byte sink.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Cadence/VideoStreamCadence.h"
#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/VideoStreamOutput.h"
#include "VnSimulatorVideo/Writers/RecordingFileWriter.h"
#include "VnVideoCore/Commands/VideoStreamConfiguration.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class FramePusherFactory {
 public:
  FramePusherFactory(VideoStreamConfiguration configuration, VideoStreamCadence cadence,
                     std::shared_ptr<RecordingFileWriter> recording, Logger logger, std::shared_ptr<const Clock> clock);

  // Raw frames go to the consumer, encoded ones through the writers into the output; a pusher
  // made before the stream has its writers gets writers of its own.
  std::shared_ptr<FramePusher> make(const std::shared_ptr<DataConsumer>& consumer,
                                    const std::shared_ptr<VideoStreamOutput>& output,
                                    const std::optional<VideoStreamFrameWriters>& writers) const;

 private:
  const VideoStreamConfiguration configuration_;
  const VideoStreamCadence cadence_;
  const std::shared_ptr<RecordingFileWriter> recording_;
  const Logger logger_;
  const std::shared_ptr<const Clock> clock_;
};

}  // namespace vn
