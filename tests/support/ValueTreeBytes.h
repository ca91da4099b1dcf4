// The bytes of a property-list value's tree: every value, and the text and data it holds. What a
// reader of lists built, as its fuzz target and its benchmark weigh it.
#pragma once

#include <cstddef>
#include <string>

#include "vnp/cf/Value.h"

namespace vn::testing {

inline std::size_t treeBytes(const vnp::cf::Value& value) {
  std::size_t total = sizeof value;
  if (const auto* text = value.get<std::string>()) total += text->size();
  if (const auto* data = value.get<vnp::cf::Data>()) total += data->size();
  if (const auto* array = value.get<vnp::cf::Array>()) {
    for (const auto& element : *array) total += treeBytes(element);
  }
  if (const auto* dictionary = value.get<vnp::cf::Dict>()) {
    for (const auto& [key, element] : *dictionary) total += key.size() + treeBytes(element);
  }
  return total;
}

}  // namespace vn::testing
