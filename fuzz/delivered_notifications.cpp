// Feeds arbitrary text to the reader of the guest's delivered-notification lines: a list, or the
// undecodable-line error naming the first bad line, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VnSimulatorServices/Commands/DeliveredNotification.h"
#include "VnSimulatorServices/Commands/SimulatorNotificationError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vn::DeliveredNotification::records(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vn::SimulatorNotificationError&) {
  }
  return 0;
}
