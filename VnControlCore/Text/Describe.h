// The default text of a value in messages: texts unchanged, numbers in decimal, floating-point
// numbers by their shortest description, anything else by its description().
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

// "text": a name or value in double quotes, as messages show it. Nothing is escaped.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

template <typename T>
concept HasDescription = requires(const T& value) {
  { value.description() } -> std::convertible_to<std::string>;
};

template <typename T>
std::string describe(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return floatDescription(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return doubleDescription(static_cast<double>(value));
  } else {
    static_assert(HasDescription<T>, "describe() needs a text, a number or a type with description()");
    return std::string(value.description());
  }
}

}  // namespace vn
