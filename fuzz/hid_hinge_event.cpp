// Decodes arbitrary XPC trees, from the wire decoder of the XPC stand-in, as hinge stream events.
#include <cstddef>
#include <cstdint>

#include "VnSimulatorControl/CoreDevice/SimulatorHingeProtocol.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"
#include "fuzz/Amplification.h"
#include "platform/linux/xpc/Wire.h"

namespace {

// A value of one byte becomes an object of the wire's, then a field of the event.
constexpr vn::fuzz::Allowance kAllowance{.held = 256, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    auto message = vnp::xpc::wire::decode({data, size}, {});
    if (message.body) vn::XPCDecoderImpl(message.body, {}).decode<vn::SimulatorHingeProtocol::StreamEvent>();
  } catch (const vnp::xpc::wire::WireError&) {
  } catch (const vn::XPCDecodingError&) {
  }
  return 0;
}
