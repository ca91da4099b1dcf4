// Feeds arbitrary JSON bytes, as a guest's accessibility answer, to the display inventory's
// checks under each set of required capabilities. Only the inventory's own errors may come out,
// and what passes is sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "VnSimulatorControl/Display/SimulatorDisplayInteraction.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  vn::BridgeAXAnswer answer;
  try {
    answer = vn::jsonDecoded<vn::BridgeAXAnswer>({data, size});
  } catch (const vn::JSONDecodingError&) {
    return 0;
  }
  for (std::int64_t bits = 0; bits < 8; ++bits) {
    try {
      auto displays = vn::AXBridgeDisplayInventory::decode(answer, vn::AXBridgeDisplayCapabilities(bits));
      if (displays.size() > 32) std::abort();
      std::set<std::string> uniqueIDs;
      for (const auto& display : displays) {
        if (display.displayID == 0 || display.uniqueID.empty()) std::abort();
        if (!uniqueIDs.insert(display.uniqueID).second) std::abort();
      }
    } catch (const vn::AXBridgeError&) {
    } catch (const vn::SimulatorDisplayInteractionError&) {
    }
  }
  return 0;
}
