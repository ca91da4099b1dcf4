// The one form of an enumeration's texts (the raw values it is written as, on the wire, in files
// or in messages): specialise TextSet<E> next to the enumeration, each text written once, in the
// order of the enumerators, which must be 0, 1, 2 ...
//
//   enum class VideoStreamCodec { h264, hevc };
//   template <>
//   struct TextSet<VideoStreamCodec> {
//     static constexpr std::array<std::string_view, 2> texts{"h264", "hevc"};
//   };
//
// Then `rawValue(member)` gives its text, `fromRawValue<E>(text)` the member with exactly that
// text, and `allCases<E>()` every member in order. An enumeration whose raw value is a number
// (TargetState) keeps its numbers instead.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vn {

template <class E>
struct TextSet;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires { TextSet<E>::texts; };

template <TextEnum E>
constexpr std::string_view rawValue(E member) {
  return TextSet<E>::texts[static_cast<std::size_t>(member)];
}

// The member with exactly this text (case-sensitive), or absent.
template <TextEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  const auto& texts = TextSet<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <TextEnum E>
constexpr auto allCases() {
  constexpr std::size_t count = TextSet<E>::texts.size();
  std::array<E, count> members{};
  for (std::size_t i = 0; i < count; ++i) members[i] = static_cast<E>(i);
  return members;
}

}  // namespace vn
