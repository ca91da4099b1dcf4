// What kind of process crashed: a set of flags, of which a record holds exactly one.
#pragma once

#include <cstdint>

namespace vn {

// Holds a set of process kinds as the bits of one integer; the set operations work on that raw
// value alone, and a default value is the empty set.
struct CrashLogInfoProcessType {
  std::uintptr_t rawValue = 0;

  // Only declared here, since the type is incomplete inside its own body; the constexpr
  // definitions follow it.
  static const CrashLogInfoProcessType system;
  static const CrashLogInfoProcessType application;
  static const CrashLogInfoProcessType custom;

  constexpr CrashLogInfoProcessType operator|(CrashLogInfoProcessType other) const {
    return {rawValue | other.rawValue};
  }
  constexpr CrashLogInfoProcessType operator&(CrashLogInfoProcessType other) const {
    return {rawValue & other.rawValue};
  }
  constexpr CrashLogInfoProcessType operator^(CrashLogInfoProcessType other) const {
    return {rawValue ^ other.rawValue};
  }
  // Needs every bit of member: system with custom is 5, which contains custom (5 & 4 is 4) but not
  // application (5 & 2 is 0). The empty set is contained in any set.
  constexpr bool contains(CrashLogInfoProcessType member) const {
    return (rawValue & member.rawValue) == member.rawValue;
  }
  constexpr void insert(CrashLogInfoProcessType member) { rawValue |= member.rawValue; }
  constexpr void remove(CrashLogInfoProcessType member) { rawValue &= ~member.rawValue; }
  constexpr bool isSubset(CrashLogInfoProcessType of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isDisjoint(CrashLogInfoProcessType with) const { return (rawValue & with.rawValue) == 0; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool operator==(const CrashLogInfoProcessType&) const = default;
};

// Each flag needs a bit of its own, or unions could not be told apart.
inline constexpr CrashLogInfoProcessType CrashLogInfoProcessType::system{1};
inline constexpr CrashLogInfoProcessType CrashLogInfoProcessType::application{2};
inline constexpr CrashLogInfoProcessType CrashLogInfoProcessType::custom{4};

}  // namespace vn
