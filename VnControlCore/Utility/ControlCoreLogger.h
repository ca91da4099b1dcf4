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
  virtual std::shared_ptr<ControlCoreLogger> info() = 0;
  virtual std::shared_ptr<ControlCoreLogger> debug() = 0;
  virtual std::shared_ptr<ControlCoreLogger> error() = 0;
  virtual std::shared_ptr<ControlCoreLogger> withName(const std::string& name) = 0;
  virtual std::shared_ptr<ControlCoreLogger> withDateFormatEnabled(bool enabled) = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual ControlCoreLogLevel level() const = 0;
};

using Logger = std::shared_ptr<ControlCoreLogger>;

}  // namespace vn
