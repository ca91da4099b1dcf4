/*
 * Holds the JSON coder for BridgeAXAnswer, which its header declares.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"

namespace vn {

VN_JSON_CODER(BridgeAXAnswer);

}  // namespace vn
