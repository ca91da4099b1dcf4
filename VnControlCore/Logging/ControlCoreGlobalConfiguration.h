// Process-wide settings of the core library: the standard time-outs, the default logger and the
// factory of the system logger.
#pragma once

#include <string>

#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class ControlCoreGlobalConfiguration {
 public:
  ControlCoreGlobalConfiguration() = delete;

  static constexpr double fastTimeout = 10.0;
  static constexpr double regularTimeout = 30.0;
  static constexpr double slowTimeout = 120.0;
  static constexpr const char* stderrLoggingEnvironmentVariable = "VNCONTROLCORE_LOGGING";
  static constexpr const char* debugLoggingEnvironmentVariable = "VNCONTROLCORE_DEBUG_LOGGING";
  static constexpr const char* confirmSignedShimsEnvironmentVariable = "VNCONTROLCORE_CONFIRM_SIGNED_SHIMS";

  // The system log at level info (debug when asked), plus lines on standard error when asked and
  // the environment does not already route the system log there.
  static Logger systemLogger(bool writingToStderr, bool debugLogging);

  // Built once per process from the environment on first use, under a lock.
  static Logger defaultLogger();
  // Replaces the default logger; a replaced one is announced at debug level on the new logger.
  static void setDefaultLogger(Logger logger);

  static bool confirmCodesignaturesAreValid();

  // "Default Logger " and the default logger's description, or "(nil)" before it exists.
  static std::string description();

  // The platform's reading of a text as a Boolean: after white space, a sign and leading zeros,
  // one of Y, y, T, t or 1 to 9 means true; anything else, an empty text included, false.
  static bool booleanValue(std::string_view text);
  // The Boolean reading of an environment variable; absent means false.
  static bool environmentBoolean(const char* name);
};

}  // namespace vn
