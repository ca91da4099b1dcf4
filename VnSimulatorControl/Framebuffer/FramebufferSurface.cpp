/*
 * Holds the out-of-line destructors of the two abstract surface interfaces.
 */
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"

namespace vn {

FramebufferSurface::~FramebufferSurface() = default;
FramebufferScreens::~FramebufferScreens() = default;

}  // namespace vn
