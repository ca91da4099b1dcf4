// The bytes a property-list value's tree holds, as the allocator lays them out: every value's slot,
// the buffers of its arrays, the entries of its dictionaries and the texts and data too long to
// lie in a slot. What a reader of lists built, as its tests, fuzz target and benchmark weigh it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "vnp/cf/Value.h"

namespace vn::testing {

// A heap block of `bytes`: an 8-byte header, steps of 16, and 32 at least.
inline std::size_t heapBlockBytes(std::size_t bytes) {
  return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

inline std::size_t textBlockBytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? heapBlockBytes(text.capacity() + 1) : 0;
}

// What the value holds besides its own slot.
inline std::size_t treeBytesBesideSlot(const vnp::cf::Value& value) {
  std::size_t total = 0;
  if (const auto* text = value.get<std::string>()) total += textBlockBytes(*text);
  if (const auto* data = value.get<vnp::cf::Data>()) total += heapBlockBytes(data->capacity());
  if (const auto* array = value.get<vnp::cf::Array>()) {
    total += heapBlockBytes(array->capacity() * sizeof(vnp::cf::Value));
    for (const auto& element : *array) total += treeBytesBesideSlot(element);
  }
  if (const auto* dictionary = value.get<vnp::cf::Dict>()) {
    // A tree node: the key and the value, and the node's colour and three links.
    const std::size_t node = heapBlockBytes(sizeof(vnp::cf::Dict::value_type) + 4 * sizeof(void*));
    for (const auto& [key, element] : *dictionary) total += node + textBlockBytes(key) + treeBytesBesideSlot(element);
  }
  return total;
}

inline std::size_t treeBytes(const vnp::cf::Value& value) { return sizeof value + treeBytesBesideSlot(value); }

}  // namespace vn::testing
