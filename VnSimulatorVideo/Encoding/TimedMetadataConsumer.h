// Where chapter texts go: the stream's own metadata writer, or a recording file.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Utility/ControlCoreLogger.h"
#include "VnControlCore/Utility/DataConsumer.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class TimedMetadataConsumer {
 public:
  virtual ~TimedMetadataConsumer();
  virtual void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) = 0;
};

// Writes texts with the transport's metadata writer; a transport without one drops them with a line.
class TransportTimedMetadataConsumer final : public TimedMetadataConsumer {
 public:
  TransportTimedMetadataConsumer(std::shared_ptr<DataConsumer> consumer,
                                 std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter)
      : consumer_(std::move(consumer)), timedMetadataWriter_(std::move(timedMetadataWriter)) {}

  void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) override;

 private:
  std::shared_ptr<DataConsumer> consumer_;
  std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter_;
};

}  // namespace vn
