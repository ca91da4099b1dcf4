// The logging interface every component holds. Loggers never change: asking for another level,
// name or time stamp returns a derived logger.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vn {

enum class ControlCoreLogLevel { error, info, debug, multiple };

class ControlCoreLogger : public std::enable_shared_from_this<ControlCoreLogger> {
 public:
  virtual ~ControlCoreLogger();

  // Returns the logger itself, so calls can be chained.
  virtual std::shared_ptr<ControlCoreLogger> log(const std::string& message) = 0;
  // A logger for the level; each kind of logger says what a level means to it in withLevel.
  std::shared_ptr<ControlCoreLogger> info() { return withLevel(ControlCoreLogLevel::info); }
  std::shared_ptr<ControlCoreLogger> debug() { return withLevel(ControlCoreLogLevel::debug); }
  std::shared_ptr<ControlCoreLogger> error() { return withLevel(ControlCoreLogLevel::error); }
  virtual std::shared_ptr<ControlCoreLogger> withLevel(ControlCoreLogLevel level) = 0;
  virtual std::shared_ptr<ControlCoreLogger> withName(const std::string& name) = 0;
  virtual std::shared_ptr<ControlCoreLogger> withDateFormatEnabled(bool enabled) = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual ControlCoreLogLevel level() const = 0;
  // A short text naming the logger's type, for messages about loggers.
  virtual std::string description() const { return "ControlCoreLogger"; }
};

using Logger = std::shared_ptr<ControlCoreLogger>;

// Logs the message where a logger is given; without one the message goes nowhere.
inline void logIfGiven(const Logger& logger, const std::string& message) {
  if (logger) logger->log(message);
}

// The message without white space and newlines at either end, or absent when nothing is left.
// Line breaks inside the message stay.
std::optional<std::string> loggableStringLine(const std::string& message);

}  // namespace vn
