/*
 * Defines the virtual destructor through which loggers are destroyed as ControlCoreLogger.
 */
#include "VnControlCore/Utility/ControlCoreLogger.h"

namespace vn {

ControlCoreLogger::~ControlCoreLogger() = default;

}  // namespace vn
