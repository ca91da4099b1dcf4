// The test-control commands of the device's screens, and their section of `dump`:
//
//   idleFps <n>                 idle renders per second, 0 to 120 (0: render only on change)
//   renderNow                   renders every display; answers once the frame is published
//   swapSurface [<identity>]    a new surface for the display (the main one by default)
#pragma once

#include <memory>

#include "standin/runtime/TestControlService.h"
#include "standin/runtime/display/DisplayManager.h"

namespace vnsim::runtime {

void addScreenCommands(TestControlService& control, std::shared_ptr<DisplayManager> manager);

}  // namespace vnsim::runtime
