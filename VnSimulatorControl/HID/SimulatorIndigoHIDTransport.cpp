#include "VnSimulatorControl/HID/SimulatorIndigoHIDTransport.h"

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/Utility/ObjCRuntimeClass.h"
#include "VnSimulatorControl/Utility/SimulatorControlFrameworkLoader.h"

namespace vn {

Task<std::shared_ptr<SimulatorIndigoHIDTransport>> SimulatorIndigoHIDTransport::create(
    std::shared_ptr<Simulator> simulator) {
  SimulatorControlFrameworkLoader::xcodeFrameworks().loadPrivateFrameworks(nullptr);
  if (!ObjCRuntimeClass::named(kLegacyClientClass)) throw SimulatorHIDError::clientClassUnavailable(kLegacyClientClass);
  // The legacy client and the Indigo messages are not part of this build yet.
  throw SimulatorHIDError::clientCreationFailed(
      kLegacyClientClass, std::make_exception_ptr(Error("the Indigo transport is not available in this build")));
  co_return nullptr;
}

}  // namespace vn
