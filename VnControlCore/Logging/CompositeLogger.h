// The logger that hands every call to an ordered list of loggers.
#pragma once

#include <functional>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class CompositeLogger final : public ControlCoreLogger {
 public:
  explicit CompositeLogger(std::vector<Logger> loggers);

  // The trimmed message to every child in order; nothing for a blank message.
  Logger log(const std::string& message) override;
  // Each derivation builds a composite of the children's derivations, in the same order.
  Logger withLevel(ControlCoreLogLevel level) override;
  Logger withName(const std::string& name) override;
  Logger withDateFormatEnabled(bool enabled) override;
  // The children carry the names; the composite has none.
  std::optional<std::string> name() const override { return std::nullopt; }
  ControlCoreLogLevel level() const override { return ControlCoreLogLevel::multiple; }
  std::string description() const override;

  const std::vector<Logger>& loggers() const { return loggers_; }

 private:
  Logger deriving(const std::function<Logger(ControlCoreLogger&)>& derive) const;

  std::vector<Logger> loggers_;
};

}  // namespace vn
