// How much of each HID event the HID layer logs.
#pragma once

namespace vn {

enum class SimulatorHIDEventLogging {
  redacted,  // the kind of event only
  detailed,  // the whole event
};

}  // namespace vn
