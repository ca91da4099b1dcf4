// The two forms of an enumeration's texts, each specialised next to the enumeration with every text
// written once.
//
// TextSet<E>: the raw values it is written as (on the wire, in files, in messages), in the order of
// the enumerators, which must be 0, 1, 2 ...
//
//   enum class VideoStreamCodec { h264, hevc };
//   template <>
//   struct TextSet<VideoStreamCodec> {
//     static constexpr std::array<std::string_view, 2> texts{"h264", "hevc"};
//   };
//
// Then `rawValue(member)` gives its text, `fromRawValue<E>(text)` the member with exactly that
// text, and `allCases<E>()` every member in order.
//
// NameSet<E>: the display names of an enumeration whose raw value is a number (TargetType), so
// that its members need not be 0, 1, 2 ...; each member with its name:
//
//   template <>
//   struct NameSet<TargetType> {
//     static constexpr std::array<std::pair<TargetType, std::string_view>, 2> names{{
//         {TargetType::none, "Unknown"}, {TargetType::simulator, "Simulator"}}};
//   };
//
// Then `displayName(member)` gives its name. A second naming of an enumeration, or names of plain
// numbers, is the same kind of table kept beside its one user and read with `nameIn(table, key)`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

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

// The name a table of (key, name) pairs gives this key, or absent.
template <class Key, std::size_t N>
constexpr std::optional<std::string_view> nameIn(const std::array<std::pair<Key, std::string_view>, N>& names,
                                                 Key key) {
  for (const auto& [named, name] : names) {
    if (named == key) return name;
  }
  return std::nullopt;
}

template <class E>
struct NameSet;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { NameSet<E>::names; };

// A member missing from the table (only a cast makes one) reads as the table's first.
template <NamedEnum E>
constexpr std::string_view displayName(E member) {
  return nameIn(NameSet<E>::names, member).value_or(NameSet<E>::names[0].second);
}

}  // namespace vn
