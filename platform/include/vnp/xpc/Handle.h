// XPC objects crossing C entry points: an opaque handle that holds one reference.
#pragma once

#include "vnp/xpc/Object.h"

namespace vnp::xpc {

// A new handle holding a reference to the object; null for a null object.
void* retainedHandle(ObjectRef object);

// The object a handle holds, or null when the pointer is no live handle of ours.
ObjectRef objectOfHandle(const void* handle);

// Drops the handle's reference; the handle is gone afterwards. Null is ignored.
void releaseHandle(void* handle);

}  // namespace vnp::xpc
