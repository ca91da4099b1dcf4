/*
 * Defines the destructors of the display, screen and IO port types outside their class bodies; all
 * are defaulted, so teardown is just that of members and bases.
 */
#include "vnp/cs/SimDisplay.h"

namespace vnp::cs {

SimDeviceIOClient::~SimDeviceIOClient() = default;
SimDeviceIOPortInterface::~SimDeviceIOPortInterface() = default;
SimDeviceIOPortDescriptorState::~SimDeviceIOPortDescriptorState() = default;
SimDisplayDescriptorState::~SimDisplayDescriptorState() = default;
SimDisplayIOSurfaceRenderable::~SimDisplayIOSurfaceRenderable() = default;
SimDisplayRenderable::~SimDisplayRenderable() = default;
SimScreenProperties::~SimScreenProperties() = default;
SimScreen::~SimScreen() = default;
SimScreenAdapter::~SimScreenAdapter() = default;

}  // namespace vnp::cs
