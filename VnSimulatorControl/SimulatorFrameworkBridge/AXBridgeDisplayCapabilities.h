// What a display-scoped accessibility operation needs of the guest, as option bits. The guest's
// display inventory proves each bit with a flag of its own.
#pragma once

#include <cstdint>

namespace vn {

// A plain value holding a set of bits. Two sets are equal when their raw values are, and the
// operators return new sets while insert and remove change this one.
class AXBridgeDisplayCapabilities {
 public:
  constexpr AXBridgeDisplayCapabilities() = default;
  // Takes the bits as they are: ones without a named capability are kept and count in comparisons
  // and in isEmpty.
  constexpr explicit AXBridgeDisplayCapabilities(std::int64_t rawValue) : rawValue_(rawValue) {}

  // Proved by displayScopedInteractions.
  static constexpr AXBridgeDisplayCapabilities scopedInteractions() { return AXBridgeDisplayCapabilities(1); }
  // Proved by displayScopedTrees.
  static constexpr AXBridgeDisplayCapabilities scopedTrees() { return AXBridgeDisplayCapabilities(2); }
  // Proved by displayScopedQuiescence.
  static constexpr AXBridgeDisplayCapabilities scopedQuiescence() { return AXBridgeDisplayCapabilities(4); }

  constexpr std::int64_t rawValue() const { return rawValue_; }
  constexpr bool isEmpty() const { return rawValue_ == 0; }
  // True only when every bit of the other set is present: 3 contains 1, since 3 & 1 is 1, but 1
  // does not contain 3. The empty set is contained in every set.
  constexpr bool contains(AXBridgeDisplayCapabilities other) const {
    return (rawValue_ & other.rawValue_) == other.rawValue_;
  }
  constexpr bool isSubset(AXBridgeDisplayCapabilities of) const { return of.contains(*this); }
  // The empty set shares no bit with any set, so it is disjoint even from itself.
  constexpr bool isDisjoint(AXBridgeDisplayCapabilities with) const { return (rawValue_ & with.rawValue_) == 0; }

  constexpr AXBridgeDisplayCapabilities operator|(AXBridgeDisplayCapabilities other) const {
    return AXBridgeDisplayCapabilities(rawValue_ | other.rawValue_);
  }
  constexpr AXBridgeDisplayCapabilities operator&(AXBridgeDisplayCapabilities other) const {
    return AXBridgeDisplayCapabilities(rawValue_ & other.rawValue_);
  }
  // Keeps the bits found in exactly one of the two sets: 3 ^ 6 is 5.
  constexpr AXBridgeDisplayCapabilities operator^(AXBridgeDisplayCapabilities other) const {
    return AXBridgeDisplayCapabilities(rawValue_ ^ other.rawValue_);
  }
  constexpr void insert(AXBridgeDisplayCapabilities other) { rawValue_ |= other.rawValue_; }
  // Bits that were not set stay clear: removing 6 from 3 leaves 1.
  constexpr void remove(AXBridgeDisplayCapabilities other) { rawValue_ &= ~other.rawValue_; }
  constexpr bool operator==(const AXBridgeDisplayCapabilities&) const = default;

 private:
  std::int64_t rawValue_ = 0;
};

}  // namespace vn
