// The test-control commands that change the device's displays, and their section of `dump`:
//
//   addDisplay integrated|external [<w>x<h>@<scale>]   a new inactive display; answers its identity
//   removeDisplay <identity>
//   setActive <identity>
//   transition <identity> <ms>
//   orientation portrait|portraitUpsideDown|landscapeLeft|landscapeRight
//   reportStyle displays|legacy|unknownActivity
#pragma once

#include <memory>

#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/TestControlService.h"

namespace vnsim::runtime {

void addDisplayCommands(TestControlService& control, std::shared_ptr<DisplayModel> model);

}  // namespace vnsim::runtime
