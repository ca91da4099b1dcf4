/*
 * Turns each message into one line and hands it to a DataConsumer as bytes. withName and
 * withDateFormatEnabled copy the settings into a new logger that shares the consumer and the write
 * lock, so lines from related loggers do not mix. info, debug and error return the same logger and
 * so do not change what is written.
 */
#include "VnControlCore/Utility/ConsumerLogger.h"

#include <time.h>

#include <cstdio>

#include "VnControlCore/Utility/FileWriter.h"

namespace vn {

namespace {

// The current local time as "yyyy-MM-dd HH:mm:ss.SSS" followed by the offset from UTC as +hhmm.
std::string currentDate() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  char seconds[32];
  char offset[16];
  std::strftime(seconds, sizeof seconds, "%Y-%m-%d %H:%M:%S", &parts);
  std::strftime(offset, sizeof offset, "%z", &parts);
  char date[64];
  // The division cuts to whole milliseconds and the padding keeps leading zeros: 45678901 ns gives
  // .045.
  std::snprintf(date, sizeof date, "%s.%03ld%s", seconds, now.tv_nsec / 1000000, offset);
  return date;
}

}  // namespace

// Each logger made this way gets a lock of its own, so two of them over one consumer do not
// exclude each other.
ConsumerLogger::ConsumerLogger(std::shared_ptr<DataConsumer> consumer)
    : ConsumerLogger(std::move(consumer), std::make_shared<std::mutex>(), false, std::nullopt) {}

ConsumerLogger::ConsumerLogger(int fileDescriptor, bool closeOnEndOfFile)
    : ConsumerLogger(FileWriter::syncWriter(fileDescriptor, closeOnEndOfFile)) {}

ConsumerLogger::ConsumerLogger(std::shared_ptr<DataConsumer> consumer, std::shared_ptr<std::mutex> writeLock,
                               bool datesEnabled, std::optional<std::string> name)
    : consumer_(std::move(consumer)),
      writeLock_(std::move(writeLock)),
      datesEnabled_(datesEnabled),
      name_(std::move(name)) {}

Logger ConsumerLogger::log(const std::string& message) {
  std::optional<std::string> trimmed = loggableStringLine(message);
  // A message without a loggable line writes nothing, yet chaining goes on. shared_from_this needs
  // the logger to be owned by a shared_ptr, else it throws.
  if (!trimmed) return shared_from_this();
  std::string line;
  if (datesEnabled_) line += currentDate() + ' ';
  if (name_) line += '[' + *name_ + "] ";
  line += *trimmed;
  line += '\n';
  ByteView bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  {
    // The line is complete before the lock is taken, and goes out newline included in a single
    // call.
    std::lock_guard hold(*writeLock_);
    consumer_->consumeData(bytes);
  }
  return shared_from_this();
}

Logger ConsumerLogger::info() { return shared_from_this(); }
Logger ConsumerLogger::debug() { return shared_from_this(); }
Logger ConsumerLogger::error() { return shared_from_this(); }

Logger ConsumerLogger::withName(const std::string& name) {
  return std::shared_ptr<ConsumerLogger>(new ConsumerLogger(consumer_, writeLock_, datesEnabled_, name));
}

Logger ConsumerLogger::withDateFormatEnabled(bool enabled) {
  return std::shared_ptr<ConsumerLogger>(new ConsumerLogger(consumer_, writeLock_, enabled, name_));
}

}  // namespace vn
