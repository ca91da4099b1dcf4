// The test-control commands of the input paths:
//
//   journal                     the last 256 decoded input events (refusals with their reason), as JSON
//   journal-clear               empties the journal
//   dtuhid.probeDelayMs <ms>    answers the DTUHID liveness probe that much later
//   purple.blockMs <ms>         withholds the Purple port's dequeued acknowledgement that long
//   indigo.failNext <count>     fails that many Indigo messages with the device's error
//
// and the "input" section of `dump`.
#pragma once

#include "standin/runtime/TestControlService.h"
#include "standin/runtime/input/InputDevice.h"

namespace vnsim::runtime {

void registerInputCommands(TestControlService& testControl, InputDevice& input);

}  // namespace vnsim::runtime
