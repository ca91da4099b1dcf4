/*
 * Builds each message into one complete line of bytes and passes it to a sink under a mutex. The
 * public constructors delegate to the private one, which the derivation methods also use to hand
 * on the same sink and mutex with a different name or date formatter.
 */
#include "VnControlCore/Logging/ConsumerLogger.h"

#include "VnControlCore/IO/FileWriter.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

ConsumerLogger::ConsumerLogger(std::shared_ptr<DataConsumer> consumer)
    : ConsumerLogger(std::move(consumer), std::make_shared<vnbase::Mutex>(), nullptr, std::nullopt) {}

ConsumerLogger::ConsumerLogger(int fileDescriptor, bool closeOnEndOfFile)
    : ConsumerLogger(FileWriter::syncWriter(fileDescriptor, closeOnEndOfFile)) {}

ConsumerLogger::ConsumerLogger(std::shared_ptr<DataConsumer> consumer, std::shared_ptr<vnbase::Mutex> writeLock,
                               std::shared_ptr<const vnp::fnd::DateFormatter> dateFormatter,
                               std::optional<std::string> name)
    : consumer_(std::move(consumer)),
      writeLock_(std::move(writeLock)),
      dateFormatter_(std::move(dateFormatter)),
      name_(std::move(name)) {}

Logger ConsumerLogger::log(const std::string& message) {
  std::optional<std::string> trimmed = loggableStringLine(message);
  if (!trimmed) return shared_from_this();
  std::string line;
  if (dateFormatter_) line += dateFormatter_->stringFromDate(std::chrono::system_clock::now()) + ' ';
  if (name_) line += '[' + *name_ + "] ";
  line += *trimmed;
  line += '\n';
  // Borrows the storage of line without copying, so line must stay alive and unmodified until
  // consumeData returns.
  ByteView bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  {
    // The line is assembled before locking, so the mutex is held only for the sink call.
    vnbase::MutexLock hold(*writeLock_);
    consumer_->consumeData(bytes);
  }
  return shared_from_this();
}

Logger ConsumerLogger::withLevel(ControlCoreLogLevel) { return shared_from_this(); }

Logger ConsumerLogger::withName(const std::string& name) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<ConsumerLogger>(new ConsumerLogger(consumer_, writeLock_, dateFormatter_, name));
}

Logger ConsumerLogger::withDateFormatEnabled(bool enabled) {
  // A null formatter is what switches dating off, since log tests the pointer.
  auto formatter = enabled ? std::make_shared<const vnp::fnd::DateFormatter>("yyyy-MM-dd HH:mm:ss.SSSZZZ") : nullptr;
  return std::shared_ptr<ConsumerLogger>(new ConsumerLogger(consumer_, writeLock_, std::move(formatter), name_));
}

}  // namespace vn
