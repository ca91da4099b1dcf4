// The displays the guest can address, with the numbers it uses for them, and which kinds of
// request it scopes to a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "vnp/cf/Value.h"

namespace vn {

struct BridgeAXDisplayInventory {
  struct Display {
    std::string uniqueID;
    std::uint32_t displayID = 0;

    bool operator==(const Display&) const = default;

    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("uniqueID", self.uniqueID);
      c.field("displayID", self.displayID);
    }
  };

  bool displayScopedInteractions = false;
  bool displayScopedTrees = false;
  bool displayScopedQuiescence = false;
  std::vector<Display> displays;

  bool operator==(const BridgeAXDisplayInventory&) const = default;

  // The dictionary form: the three flags and "displays", a list of {"uniqueID", "displayID"}.
  vnp::cf::Dict payload() const;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("displayScopedInteractions", self.displayScopedInteractions);
    c.field("displayScopedTrees", self.displayScopedTrees);
    c.field("displayScopedQuiescence", self.displayScopedQuiescence);
    c.field("displays", self.displays);
  }
};
VN_JSON_EXTERN_CODER(BridgeAXDisplayInventory);

}  // namespace vn
