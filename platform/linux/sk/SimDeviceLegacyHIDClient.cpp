/*
 * Gives the client class its defaulted destructor, defined out of line here.
 */
#include "vnp/sk/SimDeviceLegacyHIDClient.h"

namespace vnp::sk {

SimDeviceLegacyHIDClient::~SimDeviceLegacyHIDClient() = default;

}  // namespace vnp::sk
