/*
 * Passes messages untrimmed to a system-log client. The level is kept in the logger and translated
 * at each call, so a new level reuses the client, whereas a new name needs another client created
 * for that category.
 */
#include "VnControlCore/Logging/OSLogLogger.h"

namespace vn {

namespace {

vnp::oslog::Type entryType(ControlCoreLogLevel level) {
  switch (level) {
    case ControlCoreLogLevel::error:
      return vnp::oslog::Type::error;
    case ControlCoreLogLevel::info:
      return vnp::oslog::Type::info;
    case ControlCoreLogLevel::debug:
      return vnp::oslog::Type::debug;
    case ControlCoreLogLevel::multiple:
      return vnp::oslog::Type::defaultType;
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // can warn when a new level is left unhandled.
  return vnp::oslog::Type::defaultType;
}

}  // namespace

OSLogLogger::OSLogLogger(vnp::oslog::ClientRef client, std::optional<std::string> name, ControlCoreLogLevel level)
    : client_(std::move(client)), name_(std::move(name)), level_(level) {}

Logger OSLogLogger::log(const std::string& message) {
  client_->log(entryType(level_), message);
  return shared_from_this();
}

Logger OSLogLogger::withName(const std::string& name) {
  return std::make_shared<OSLogLogger>(client_->create(subsystem, name), name, level_);
}

Logger OSLogLogger::withDateFormatEnabled(bool) { return shared_from_this(); }

Logger OSLogLogger::withLevel(ControlCoreLogLevel level) {
  return std::make_shared<OSLogLogger>(client_, name_, level);
}

}  // namespace vn
