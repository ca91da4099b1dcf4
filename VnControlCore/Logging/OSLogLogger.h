// The logger that writes into the system log: subsystem "com.quorvel.vncontrolcore", the logger's
// name as category, every message stored unredacted.
#pragma once

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "vnp/oslog/OSLog.h"

namespace vn {

class OSLogLogger final : public ControlCoreLogger {
 public:
  static constexpr const char* subsystem = "com.quorvel.vncontrolcore";

  OSLogLogger(vnp::oslog::ClientRef client, std::optional<std::string> name, ControlCoreLogLevel level);

  // One entry per message, blank ones included: the system log decides what it keeps.
  Logger log(const std::string& message) override;
  // The same client and name at the level.
  Logger withLevel(ControlCoreLogLevel level) override;
  // A new system-log handle whose category is the name.
  Logger withName(const std::string& name) override;
  // System-log entries carry their own time; returns this logger.
  Logger withDateFormatEnabled(bool enabled) override;
  std::optional<std::string> name() const override { return name_; }
  ControlCoreLogLevel level() const override { return level_; }
  std::string description() const override { return "OSLogLogger"; }

  const vnp::oslog::ClientRef& client() const { return client_; }

 private:
  vnp::oslog::ClientRef client_;
  std::optional<std::string> name_;
  ControlCoreLogLevel level_;
};

}  // namespace vn
