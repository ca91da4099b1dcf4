// One-line texts of lists and text-keyed maps for log lines and error messages. Nothing is escaped,
// and maps keep their own iteration order.
#pragma once

#include <concepts>
#include <ranges>
#include <string>
#include <vector>

#include "VnControlCore/Text/Describe.h"

namespace vn {

template <typename T>
concept TextKeyedMap = std::ranges::input_range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
} && std::convertible_to<const typename T::key_type&, std::string_view>;

struct CollectionInformation {
  // "a b c": a command line's words, as log lines and messages show them.
  static std::string spaceSeparated(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
  }

  // "[a, b, c]"
  template <std::ranges::input_range List>
    requires(!TextKeyedMap<List>)
  static std::string oneLineDescription(const List& list) {
    std::string text = "[";
    bool first = true;
    for (const auto& element : list) {
      if (!first) text += ", ";
      first = false;
      text += describe(element);
    }
    return text + "]";
  }

  // "{key => value, key => value}"
  template <TextKeyedMap Map>
  static std::string oneLineDescription(const Map& map) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : map) {
      if (!first) text += ", ";
      first = false;
      text += std::string_view(key);
      text += " => ";
      text += describe(value);
    }
    return text + "}";
  }
};

}  // namespace vn
