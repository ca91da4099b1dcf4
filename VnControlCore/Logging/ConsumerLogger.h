// The logger that writes each message as one text line into a byte sink, typically a synchronous
// writer on standard error.
#pragma once

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/DateFormatter.h"

namespace vn {

class ConsumerLogger final : public ControlCoreLogger {
 public:
  // A logger with a lock of its own, no time stamp and no name.
  explicit ConsumerLogger(std::shared_ptr<DataConsumer> consumer);
  // As above over a new synchronous writer of the descriptor.
  ConsumerLogger(int fileDescriptor, bool closeOnEndOfFile);

  // Writes "[<date> ][[<name>] ]<trimmed message>\n" as one chunk, nothing for a blank message.
  Logger log(const std::string& message) override;
  // A line destination has no levels: returns this logger.
  Logger withLevel(ControlCoreLogLevel level) override;
  Logger withName(const std::string& name) override;
  // Dated lines begin with the local time as "yyyy-MM-dd HH:mm:ss.SSSZZZ" and a space.
  Logger withDateFormatEnabled(bool enabled) override;
  std::optional<std::string> name() const override { return name_; }
  ControlCoreLogLevel level() const override { return ControlCoreLogLevel::info; }
  std::string description() const override { return "ConsumerLogger"; }

  bool dateFormatEnabled() const { return dateFormatter_ != nullptr; }

 private:
  // Derived loggers share the sink and the lock, so the lines of a whole family never interleave.
  ConsumerLogger(std::shared_ptr<DataConsumer> consumer, std::shared_ptr<vnbase::Mutex> writeLock,
                 std::shared_ptr<const vnp::fnd::DateFormatter> dateFormatter, std::optional<std::string> name);

  std::shared_ptr<DataConsumer> consumer_;
  std::shared_ptr<vnbase::Mutex> writeLock_;
  // Present only while lines are dated.
  std::shared_ptr<const vnp::fnd::DateFormatter> dateFormatter_;
  std::optional<std::string> name_;
};

}  // namespace vn
