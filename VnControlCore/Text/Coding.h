// What every coder of the library knows of the types it codes: the JSON coder
// (VnControlCore/Text/JSONCoding.h) and the XPC coder (VnSimulatorControl/XPC/XPCCoding.h)
// walk the same self-descriptions.
//
// A record describes itself once, for every coder:
//
//   struct Size {
//     std::int64_t width = 0;
//     std::optional<std::int64_t> height;
//     template <class C, class S>
//     static void codingFields(C& c, S& self) {
//       c.field("width", self.width);
//       c.field("height", self.height);   // left out when absent
//     }
//   };
//
// Lists are std::vector (except Bytes, a byte string), text-keyed maps std::map<std::string, T>, a
// closed set of texts specialises TextSet (VnControlCore/Text/TextSet.h). Each coder adds its own
// hand-written forms for anything else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vn::coding {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

// A std::vector other than a byte string.
template <class T>
struct IsList : std::false_type {};
template <class U>
struct IsList<std::vector<U>> : std::negation<std::is_same<U, std::uint8_t>> {};

template <class T>
struct IsTextMap : std::false_type {};
template <class U>
struct IsTextMap<std::map<std::string, U>> : std::true_type {};

// A type that describes its fields to the coder's field container C.
template <class T, class C>
concept Record = requires(C& container, T& self) { T::codingFields(container, self); };

}  // namespace vn::coding
