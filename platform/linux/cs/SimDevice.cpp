#include "vnp/cs/SimDevice.h"

namespace vnp::cs {

SimDevice::~SimDevice() = default;

std::shared_ptr<objc::Object> SimDevice::io() { return nullptr; }

}  // namespace vnp::cs
