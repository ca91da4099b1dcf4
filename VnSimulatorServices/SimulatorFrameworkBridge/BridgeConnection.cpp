/*
 * Anchors the two interfaces' virtual destructors in one translation unit.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeConnection.h"

namespace vn {

BridgeConnection::~BridgeConnection() = default;
BridgeConnector::~BridgeConnector() = default;

}  // namespace vn
