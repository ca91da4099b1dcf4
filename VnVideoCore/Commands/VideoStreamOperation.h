// The operations a caller holds on a running video stream.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "VnControlCore/Utility/DataConsumer.h"

namespace vn {

class VideoStreamOperation {
 public:
  virtual ~VideoStreamOperation();
  // Begins streaming the framed video into the sink.
  virtual asio::awaitable<void> startStreaming(std::shared_ptr<DataConsumer> consumer) = 0;
  virtual asio::awaitable<void> stopStreaming() = 0;
  // Returns when the stream has ended.
  virtual asio::awaitable<void> awaitCompletion() = 0;
};

}  // namespace vn
