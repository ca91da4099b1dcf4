/*
 * Defines the defaulted destructor out of line, with no cleanup of its own.
 */
#include "vnp/cs/SimDeviceBootInfo.h"

namespace vnp::cs {

SimDeviceBootInfo::~SimDeviceBootInfo() = default;

}  // namespace vnp::cs
