/*
 * Defines two defaulted destructors, neither with any extra teardown steps.
 */
#include "vnp/cs/SimDeviceSet.h"

namespace vnp::cs {

SimDeviceSet::~SimDeviceSet() = default;
SimDeviceSetClass::~SimDeviceSetClass() = default;

}  // namespace vnp::cs
