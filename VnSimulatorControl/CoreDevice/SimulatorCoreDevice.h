// The two entry points of every CoreDevice road: connecting to a feature and decoding a reply.
#pragma once

#include <memory>
#include <string>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "VnSimulatorControl/XPC/XPCDecoder.h"

namespace vn {

struct SimulatorCoreDevice {
  // Connection failures become SimulatorCoreDeviceError; others pass unchanged.
  static std::shared_ptr<vnp::xpc::Connection> connect(const SimulatorXPCConnector& connector,
                                                       const std::string& service);

  // Decoding failures become SimulatorCoreDeviceError::malformed; others pass unchanged.
  template <class T>
  static T decode(const vnp::xpc::ObjectRef& object) {
    try {
      return XPCDecoderImpl(object, {}).decode<T>();
    } catch (const XPCDecodingError& error) {
      throw SimulatorCoreDeviceError::decoding(error);
    }
  }
};

}  // namespace vn
