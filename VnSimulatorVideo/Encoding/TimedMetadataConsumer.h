// Where chapter texts go: the stream's own metadata writer, or a recording file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class TimedMetadataConsumer {
 public:
  virtual ~TimedMetadataConsumer();
  virtual void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) = 0;
};

// Writes texts with the transport's metadata writer, in the writer's turn shared with the sample
// consumer; a transport without one drops them with a line.
class TransportTimedMetadataConsumer final : public TimedMetadataConsumer {
 public:
  TransportTimedMetadataConsumer(std::shared_ptr<DataConsumer> consumer,
                                 std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter,
                                 std::shared_ptr<std::mutex> writerTurn = std::make_shared<std::mutex>())
      : consumer_(std::move(consumer)),
        timedMetadataWriter_(std::move(timedMetadataWriter)),
        writerTurn_(std::move(writerTurn)) {}

  void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) override;

 private:
  std::shared_ptr<DataConsumer> consumer_;
  std::shared_ptr<VideoStreamTimedMetadataWriter> timedMetadataWriter_;
  std::shared_ptr<std::mutex> writerTurn_;
};

}  // namespace vn
