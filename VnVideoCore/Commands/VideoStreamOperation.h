// The operations a caller holds on a running video stream.
#pragma once

#include <memory>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class VideoStreamOperation {
 public:
  virtual ~VideoStreamOperation();
  // Begins streaming the framed video into the sink.
  virtual Task<void> startStreaming(std::shared_ptr<DataConsumer> consumer) = 0;
  virtual Task<void> stopStreaming() = 0;
  // Returns when the stream has ended.
  virtual Task<void> awaitCompletion() = 0;
};

}  // namespace vn
