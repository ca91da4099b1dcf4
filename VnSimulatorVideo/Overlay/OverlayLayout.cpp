/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "VnSimulatorVideo/Overlay/OverlayLayout.h"

namespace vn {

OverlayLayout::~OverlayLayout() = default;

}  // namespace vn
