// Feeds arbitrary bytes to the accessibility answer decoder, the form in which a persistent guest
// connection hands answers over; what decodes must encode and read back equal, and must read as a
// device setting and as a settings event or fail with the accessibility road's error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/SimulatorSettingsPublisher.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    const auto answer = vn::jsonDecoded<vn::BridgeAXAnswer>(vn::ByteView(data, size));
    if (vn::jsonDecoded<vn::BridgeAXAnswer>(vn::jsonEncoded(answer)) != answer) std::abort();
    try {
      vn::AXDeviceSettingResponse::fromAnswer(answer);
    } catch (const vn::AXBridgeError&) {
    }
    try {
      vn::SimulatorSettingsPublisher::event(answer);
    } catch (const vn::AXBridgeError&) {
    }
  } catch (const vn::JSONDecodingError&) {
  }
  return 0;
}
