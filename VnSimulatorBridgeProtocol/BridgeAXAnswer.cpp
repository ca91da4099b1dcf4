#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"

namespace vn {

VN_BRIDGE_CODER(BridgeAXAnswer);

}  // namespace vn
