/*
 * Presents several loggers as one. A message is trimmed once and then handed to the children in
 * list order, while the derivation methods share a helper that asks each child for its own derived
 * logger and wraps the results in a new composite, leaving this one unchanged.
 */
#include "VnControlCore/Logging/CompositeLogger.h"

namespace vn {

CompositeLogger::CompositeLogger(std::vector<Logger> loggers) : loggers_(std::move(loggers)) {}

Logger CompositeLogger::log(const std::string& message) {
  if (std::optional<std::string> trimmed = loggableStringLine(message)) {
    for (const Logger& logger : loggers_) logger->log(*trimmed);
  }
  // Returns the composite, not a child's result, so a chained call reaches the whole list again.
  // Requires ownership by a shared_ptr; otherwise this throws std::bad_weak_ptr.
  return shared_from_this();
}

Logger CompositeLogger::withLevel(ControlCoreLogLevel level) {
  return deriving([level](ControlCoreLogger& logger) { return logger.withLevel(level); });
}
Logger CompositeLogger::withName(const std::string& name) {
  return deriving([&name](ControlCoreLogger& logger) { return logger.withName(name); });
}
Logger CompositeLogger::withDateFormatEnabled(bool enabled) {
  return deriving([enabled](ControlCoreLogger& logger) { return logger.withDateFormatEnabled(enabled); });
}

std::string CompositeLogger::description() const {
  std::string text = "CompositeLogger [";
  for (std::size_t index = 0; index < loggers_.size(); ++index) {
    if (index > 0) text += ", ";
    text += loggers_[index]->description();
  }
  return text + "]";
}

Logger CompositeLogger::deriving(const std::function<Logger(ControlCoreLogger&)>& derive) const {
  std::vector<Logger> derived;
  derived.reserve(loggers_.size());
  for (const Logger& logger : loggers_) derived.push_back(derive(*logger));
  return std::make_shared<CompositeLogger>(std::move(derived));
}

}  // namespace vn
