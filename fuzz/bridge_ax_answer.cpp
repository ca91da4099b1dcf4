// Feeds arbitrary bytes to the accessibility answer decoder, the form in which a persistent guest
// connection hands answers over; what decodes must encode and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto answer = vn::bridgeDecoded<vn::BridgeAXAnswer>(vn::ByteView(data, size));
    if (vn::bridgeDecoded<vn::BridgeAXAnswer>(vn::bridgeEncoded(answer)) != answer) std::abort();
  } catch (const vn::BridgeDecodingError&) {
  }
  return 0;
}
