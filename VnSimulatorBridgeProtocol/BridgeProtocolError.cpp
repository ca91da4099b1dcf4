#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"

#include <string>

namespace vn {

BridgeProtocolError BridgeProtocolError::unsupportedVersion(std::int64_t version) {
  return BridgeProtocolError(Case::unsupportedVersion, version,
                             "The guest protocol version " + std::to_string(version) + " is not supported.");
}

BridgeProtocolError BridgeProtocolError::invalidJSONValue() {
  return BridgeProtocolError(Case::invalidJSONValue, 0, "The value cannot be written as JSON.");
}

BridgeProtocolError BridgeProtocolError::mismatchedResponse() {
  return BridgeProtocolError(Case::mismatchedResponse, 0, "The guest's reply does not answer the request sent.");
}

BridgeProtocolError BridgeProtocolError::argumentTooLong(std::size_t length, std::size_t limit) {
  return BridgeProtocolError(Case::argumentTooLong, static_cast<std::int64_t>(length),
                             "The guest request is " + std::to_string(length) + " bytes of JSON, too long for one " +
                                 "command-line argument (the limit is " + std::to_string(limit - 1) + " bytes).");
}

}  // namespace vn
