#include "vnp/cs/SimDevice.h"

namespace vnp::cs {

SimDevice::~SimDevice() = default;

}  // namespace vnp::cs
