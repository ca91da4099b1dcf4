// The byte sink that logs each chunk it receives as one message.
#pragma once

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class LoggingDataConsumer final : public DataConsumer {
 public:
  explicit LoggingDataConsumer(Logger logger) : logger(std::move(logger)) {}

  // A chunk that is valid UTF-8 is logged without the newlines at its ends; an invalid or blank
  // one is dropped. A line split over two chunks gives two messages.
  void consumeData(ByteView data) override;
  void consumeEndOfFile() override {}

  Logger logger;
};

}  // namespace vn
