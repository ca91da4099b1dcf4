/*
 * Contains a single defaulted destructor, kept outside the class body.
 */
#include "vnp/cs/SimDeviceType.h"

namespace vnp::cs {

SimDeviceType::~SimDeviceType() = default;

}  // namespace vnp::cs
