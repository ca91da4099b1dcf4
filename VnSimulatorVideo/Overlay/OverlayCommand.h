// One overlay command of a controlling program: {"overlays": [shape, ...]}, the shapes to show
// from now on (animations already running finish beneath them).
#pragma once

#include <vector>

#include "VnSimulatorVideo/Overlay/OverlayShape.h"

namespace vn {

struct OverlayCommand {
  std::vector<OverlayShape> overlays;

  bool operator==(const OverlayCommand&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("overlays", self.overlays);
  }
};

}  // namespace vn
