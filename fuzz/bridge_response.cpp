// Feeds arbitrary bytes to the guest reply decoder and renders what decodes, as the host's
// services do with the reply's answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "fuzz/Amplification.h"
#include "vnp/fnd/Error.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes, and an answer's property
// list is read whole to be shown.
constexpr vn::fuzz::Allowance kAllowance{.held = vn::fuzz::kPropertyListHeldPerByte, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  static const vn::BridgeRequest request(vn::BridgeCommand::ping(), "A1");
  const vn::ByteView bytes(data, size);
  try {
    vn::BridgeResponse::validate(bytes, request);
  } catch (const vn::JSONDecodingError&) {
  } catch (const vn::BridgeProtocolError&) {
  }
  try {
    const auto response = vn::jsonDecoded<vn::BridgeResponse>(bytes);
    if (vn::jsonDecoded<vn::BridgeResponse>(response.encoded()) != response) std::abort();
    try {
      (void)response.result().reportedOutput();
    } catch (const vn::JSONEncodingError&) {    // a property list holding a non-finite number
    } catch (const vn::BridgeProtocolError&) {  // a property list holding bytes or a date
    } catch (const vn::JSONDecodingError&) {    // a property list nested too deep
    } catch (const vnp::fnd::Error&) {          // bytes that are no property list
    }
  } catch (const vn::JSONDecodingError&) {
  }
  return 0;
}
