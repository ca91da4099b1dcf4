// Feeds arbitrary text to the reader of the guest's delivered-notification lines: a list, or the
// undecodable-line error naming the first bad line, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VnSimulatorServices/Commands/DeliveredNotification.h"
#include "VnSimulatorServices/Commands/SimulatorNotificationError.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    vn::DeliveredNotification::records(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vn::SimulatorNotificationError&) {
  }
  return 0;
}
