// What the XPC coder knows of the types it codes.
//
// A wire type describes itself once, for every coder (VnControlCore/Text/Coding.h): a record
// through `codingFields` (a std::optional member is left out when absent), lists as std::vector,
// text-keyed maps as std::map<std::string, T>, byte strings as Bytes; UUIDs are any type built
// from and exposing 16 bytes. Anything else specialises XPCCoding<T> with
// `static void encode(XPCEncoderImpl&, const T&)` and `static T decode(const XPCDecoderImpl&)`.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Text/Coding.h"

namespace vn {

template <class T>
struct XPCCoding;

class XPCValue;

namespace xpc_detail {

template <class T>
concept Integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
    !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t> && sizeof(T) <= 8;

// Values written straight into their container.
template <class T>
concept Scalar = std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, double> ||
                 std::is_same_v<T, float> || Integer<T>;

template <class T>
concept UUIDLike = std::constructible_from<T, const std::array<std::uint8_t, 16>&> && requires(const T& t) {
  { t.bytes() } -> std::convertible_to<const std::array<std::uint8_t, 16>&>;
};

// The type names that narrow-integer range errors report.
template <Integer T>
constexpr const char* integerName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "Int8";
    if constexpr (sizeof(T) == 2) return "Int16";
    if constexpr (sizeof(T) == 4) return "Int32";
    return "Int64";
  } else {
    if constexpr (sizeof(T) == 1) return "UInt8";
    if constexpr (sizeof(T) == 2) return "UInt16";
    if constexpr (sizeof(T) == 4) return "UInt32";
    return "UInt64";
  }
}

}  // namespace xpc_detail

}  // namespace vn
