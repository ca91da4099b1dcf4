// Feeds arbitrary messages, as the stand-in's wire decodes them, to the touchscreen list's
// decoding: only SimulatorCoreDeviceError may come out, and targets are unique within 1...255.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/CoreDevice/SimulatorTouchscreenProtocol.h"
#include "fuzz/Amplification.h"
#include "platform/linux/xpc/Wire.h"

namespace {

// A value of one byte becomes an object of the wire's, then an entry of the list.
constexpr vn::fuzz::Allowance kAllowance{.held = 256, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  vnp::xpc::ObjectRef body;
  try {
    body = vnp::xpc::wire::decode({data, size}, {}).body;
  } catch (const vnp::xpc::wire::WireError&) {
    return 0;
  }
  if (!body) return 0;
  try {
    std::set<std::uint32_t> targets;
    for (const auto& touchscreen : vn::SimulatorTouchscreenProtocol::touchscreens(body)) {
      if (touchscreen.digitizerTarget < 1 || touchscreen.digitizerTarget > 255) std::abort();
      if (!targets.insert(touchscreen.digitizerTarget).second) std::abort();
    }
  } catch (const vn::SimulatorCoreDeviceError&) {
  }
  return 0;
}
