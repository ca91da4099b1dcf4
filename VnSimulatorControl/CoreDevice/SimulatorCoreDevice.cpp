/*
 * Opens a feature's connection through the connector and rethrows its connection error as the
 * CoreDevice error, so callers handle one type.
 */
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"

namespace vn {

std::shared_ptr<vnp::xpc::Connection> SimulatorCoreDevice::connect(const SimulatorXPCConnector& connector,
                                                                   const std::string& service) {
  try {
    return connector.connect(service);
  } catch (const SimulatorXPCConnectionError& error) {
    throw SimulatorCoreDeviceError::connection(error);
  }
}

}  // namespace vn
