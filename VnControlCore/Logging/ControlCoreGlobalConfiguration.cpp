/*
 * Chooses and holds the logger shared by the whole process. The default is created lazily from
 * environment switches, or set explicitly, and its slot is read and written only under one mutex.
 * Reading the description does not create it, so asking early leaves a later setDefaultLogger call
 * silent.
 */
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"

#include <cstdlib>

#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Logging/OSLogLogger.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

struct DefaultLoggerState {
  vnbase::Mutex lock;
  Logger logger VN_GUARDED_BY(lock);
};

// Made on first use and kept for the life of the process.
DefaultLoggerState& defaultLoggerState() {
  // Deliberately never deleted: no destructor runs at exit, so static objects destroyed late can
  // still log.
  static DefaultLoggerState* state = new DefaultLoggerState();
  return *state;
}

}  // namespace

Logger ControlCoreGlobalConfiguration::systemLogger(bool writingToStderr, bool debugLogging) {
  Logger systemLog =
      std::make_shared<OSLogLogger>(vnp::oslog::create(OSLogLogger::subsystem, ""), std::nullopt,
                                    debugLogging ? ControlCoreLogLevel::debug : ControlCoreLogLevel::info);
  if (!writingToStderr) return systemLog;
  // Presence alone counts here, so a variable set to "0" or to nothing also suppresses the second
  // logger. Without this check each message would appear on standard error twice.
  for (const char* routedToStderr : {"OS_ACTIVITY_DT_MODE", "ACTIVITY_LOG_STDERR", "CFLOG_FORCE_STDERR"}) {
    if (std::getenv(routedToStderr) != nullptr) return systemLog;
  }
  // Descriptor 2 is standard error; false because the process, not this logger, owns it.
  Logger stderrLines = std::make_shared<ConsumerLogger>(2, false);
  return std::make_shared<CompositeLogger>(std::vector<Logger>{systemLog, stderrLines});
}

Logger ControlCoreGlobalConfiguration::defaultLogger() {
  DefaultLoggerState& state = defaultLoggerState();
  vnbase::MutexLock hold(state.lock);
  if (!state.logger) {
    state.logger = systemLogger(environmentBoolean(stderrLoggingEnvironmentVariable),
                                environmentBoolean(debugLoggingEnvironmentVariable));
  }
  return state.logger;
}

void ControlCoreGlobalConfiguration::setDefaultLogger(Logger logger) {
  DefaultLoggerState& state = defaultLoggerState();
  // Declared outside the locked block so that the replaced logger, if this was its last owner, is
  // destroyed after the mutex is released.
  Logger old;
  {
    vnbase::MutexLock hold(state.lock);
    old = std::exchange(state.logger, logger);
  }
  // Logs outside the lock, so a slow logger does not hold up defaultLogger callers. The new logger
  // must not be null when it replaces an existing one.
  if (old) logger->debug()->log("Overriding the Default Logger with " + logger->description());
}

bool ControlCoreGlobalConfiguration::confirmCodesignaturesAreValid() {
  return environmentBoolean(confirmSignedShimsEnvironmentVariable);
}

std::string ControlCoreGlobalConfiguration::description() {
  DefaultLoggerState& state = defaultLoggerState();
  vnbase::MutexLock hold(state.lock);
  return "Default Logger " + (state.logger ? state.logger->description() : std::string("(nil)"));
}

bool ControlCoreGlobalConfiguration::booleanValue(std::string_view text) {
  std::size_t index = 0;
  // Reads past the end yield '\0', which matches none of the skipped characters, so the loops
  // below stop without bounds checks of their own.
  auto at = [&](std::size_t position) { return position < text.size() ? text[position] : '\0'; };
  while (at(index) == ' ' || at(index) == '\t' || at(index) == '\n' || at(index) == '\r' || at(index) == '\v' ||
         at(index) == '\f') {
    ++index;
  }
  if (at(index) == '+' || at(index) == '-') ++index;
  while (at(index) == '0') ++index;
  // Only this one character decides: " -007" stops at 7 and is true, "0x1" stops at x and is
  // false, "00" runs out and is false.
  char deciding = at(index);
  return deciding == 'Y' || deciding == 'y' || deciding == 'T' || deciding == 't' ||
         (deciding >= '1' && deciding <= '9');
}

bool ControlCoreGlobalConfiguration::environmentBoolean(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && booleanValue(value);
}

}  // namespace vn
