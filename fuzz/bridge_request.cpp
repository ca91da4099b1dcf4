// Feeds arbitrary bytes to the guest request decoder; what decodes must encode and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  const vn::ByteView bytes(data, size);
  (void)vn::BridgeRequest::identity(bytes);
  try {
    const vn::BridgeRequest request = vn::BridgeRequest::decode(bytes);
    if (vn::BridgeRequest::decode(request.encoded()) != request) std::abort();
  } catch (const vn::JSONDecodingError&) {
  } catch (const vn::BridgeProtocolError&) {
  }
  return 0;
}
