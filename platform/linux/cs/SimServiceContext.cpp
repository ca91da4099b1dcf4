/*
 * Defines two defaulted destructors outside their classes, without custom teardown.
 */
#include "vnp/cs/SimServiceContext.h"

namespace vnp::cs {

SimServiceContext::~SimServiceContext() = default;
SimServiceContextClass::~SimServiceContextClass() = default;

}  // namespace vnp::cs
