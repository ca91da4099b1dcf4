// Where chapter texts go: the stream's own metadata writer, or a recording file.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Encoding/VideoStreamOutput.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class TimedMetadataConsumer {
 public:
  virtual ~TimedMetadataConsumer();
  virtual void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) = 0;
};

// Writes texts with the transport's metadata writer into the stream's output, which it shares with
// the samples; a transport without one drops them with a line.
class TransportTimedMetadataConsumer final : public TimedMetadataConsumer {
 public:
  TransportTimedMetadataConsumer(std::shared_ptr<VideoStreamOutput> output,
                                 std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter)
      : output_(std::move(output)), timedMetadataWriter_(std::move(timedMetadataWriter)) {}

  void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) override;

 private:
  std::shared_ptr<VideoStreamOutput> output_;
  std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter_;
};

}  // namespace vn
