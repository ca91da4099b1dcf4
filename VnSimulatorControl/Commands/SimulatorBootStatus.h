// The texts with which boot progress is logged.
#pragma once

#include <string>

#include "vnp/cs/SimDeviceBootInfo.h"

namespace vn {

// "Booting", "WaitingOnBackboard" ... "Finished", else "Unknown(<number>)".
std::string statusName(vnp::cs::SimDeviceBootInfoStatus status);

// "<status> | Elapsed <seconds>", and for a data migration
// " | Migration Phase '<phase>' | Migration Elapsed <seconds>".
std::string progressDescription(const vnp::cs::SimDeviceBootInfo& bootInfo);

}  // namespace vn
