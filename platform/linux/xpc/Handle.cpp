/*
 * Boxes an ObjectRef on the heap behind a tag so it can travel as a void*; the box keeps its
 * reference until releaseHandle deletes it.
 */
#include "vnp/xpc/Handle.h"

#include <cstring>

namespace vnp::xpc {

namespace {

constexpr std::uint64_t kLiveHandle = 0x76'6e'78'70'63'68'6e'64;  // "vnxpchnd"

struct Handle {
  // Must stay the first member, because objectOfHandle copies the tag from the handle's first
  // bytes before it casts.
  std::uint64_t magic = kLiveHandle;
  ObjectRef object;
};

}  // namespace

void* retainedHandle(ObjectRef object) {
  if (!object) return nullptr;
  return new Handle{kLiveHandle, std::move(object)};
}

ObjectRef objectOfHandle(const void* handle) {
  if (!handle) return nullptr;
  std::uint64_t magic;
  std::memcpy(&magic, handle, sizeof magic);
  if (magic != kLiveHandle) return nullptr;
  return static_cast<const Handle*>(handle)->object;
}

void releaseHandle(void* handle) {
  if (objectOfHandle(handle)) delete static_cast<Handle*>(handle);
}

}  // namespace vnp::xpc
