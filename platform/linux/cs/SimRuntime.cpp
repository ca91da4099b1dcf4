/*
 * Defines one destructor, defaulted, so members clean up after themselves.
 */
#include "vnp/cs/SimRuntime.h"

namespace vnp::cs {

SimRuntime::~SimRuntime() = default;

}  // namespace vnp::cs
