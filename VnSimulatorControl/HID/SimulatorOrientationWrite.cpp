/*
 * Turns a simulator to an orientation along one of two routes, chosen afresh on each write from
 * the resolved motion capabilities. A device orientation is first narrowed to the four that can be
 * written, then joins the path of HID orientations with the device convention. One route sends a
 * picker word through the vendor transport, the other an orientation message through the Purple
 * transport. The convention affects the Purple route alone.
 */
#include "VnSimulatorControl/HID/SimulatorOrientationWrite.h"

#include <array>
#include <string_view>
#include <utility>

#include "VnControlCore/Text/TextSet.h"
#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"
#include "VnSimulatorControl/HID/SimulatorPurpleHIDTransport.h"
#include "VnSimulatorControl/HID/SimulatorVendorHIDTransport.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

std::string SimulatorOrientationErrorCases::describe(const Case& errorCase) {
  return "Device orientation " +
         std::string(rawValue(std::get<SimulatorOrientationError::Unwritable>(errorCase).orientation)) +
         " cannot be set; choose portrait, portraitUpsideDown, landscapeLeft or landscapeRight";
}

namespace {

// The words the orientation picker takes, which are not the orientations' own names.
constexpr std::array<std::pair<SimulatorHIDDeviceOrientation, std::string_view>, 4> kPickerValues{{
    {SimulatorHIDDeviceOrientation::portrait, "portrait"},
    {SimulatorHIDDeviceOrientation::portraitUpsideDown, "pud"},
    {SimulatorHIDDeviceOrientation::landscapeRight, "landscape-right"},
    {SimulatorHIDDeviceOrientation::landscapeLeft, "landscape-left"},
}};

}  // namespace

std::string orientationPickerValue(SimulatorHIDDeviceOrientation orientation) {
  // An orientation missing from the table gives "portrait" instead of an error;
  // portraitUpsideDown, which is listed, gives "pud".
  return std::string(nameIn(kPickerValues, orientation).value_or("portrait"));
}

SimulatorHIDDeviceOrientation purpleOrientation(SimulatorHIDDeviceOrientation orientation,
                                                SimulatorOrientationConvention convention) {
  if (convention == SimulatorOrientationConvention::interface) return orientation;
  // Under the device convention landscapeLeft leaves as landscapeRight and the reverse, while both
  // portraits pass through unchanged. Applying the exchange twice would undo it, so callers hand
  // over the orientation as they were given it.
  switch (orientation) {
    case SimulatorHIDDeviceOrientation::landscapeRight:
      return SimulatorHIDDeviceOrientation::landscapeLeft;
    case SimulatorHIDDeviceOrientation::landscapeLeft:
      return SimulatorHIDDeviceOrientation::landscapeRight;
    default:
      return orientation;
  }
}

Task<void> Simulator::writeOrientation(SimulatorDeviceOrientation orientation) {
  std::optional<SimulatorHIDDeviceOrientation> hid;
  switch (orientation) {
    case SimulatorDeviceOrientation::portrait:
      hid = SimulatorHIDDeviceOrientation::portrait;
      break;
    case SimulatorDeviceOrientation::portraitUpsideDown:
      hid = SimulatorHIDDeviceOrientation::portraitUpsideDown;
      break;
    case SimulatorDeviceOrientation::landscapeLeft:
      hid = SimulatorHIDDeviceOrientation::landscapeLeft;
      break;
    case SimulatorDeviceOrientation::landscapeRight:
      hid = SimulatorHIDDeviceOrientation::landscapeRight;
      break;
    default:
      break;
  }
  // Still empty for unknown, faceUp and faceDown. This function is no coroutine, so the error is
  // thrown at the call itself, before there is a task to await.
  if (!hid) throw SimulatorOrientationError(SimulatorOrientationError::Unwritable{orientation});
  return writeOrientation(*hid, SimulatorOrientationConvention::device);
}

Task<void> Simulator::writeOrientation(SimulatorHIDDeviceOrientation orientation,
                                       SimulatorOrientationConvention convention) {
  // The static coroutine receives an owning pointer, which keeps the simulator alive while it is
  // suspended; the simulator must therefore already be held by a shared pointer.
  return writeOrientationOf(shared_from_this(), orientation, convention);
}

Task<void> Simulator::writeOrientationOf(std::shared_ptr<Simulator> self, SimulatorHIDDeviceOrientation orientation,
                                         SimulatorOrientationConvention convention) {
  const MotionCapabilities capabilities = co_await MotionCapabilities::resolve(self);
  if (capabilities.deviceMotionState == true) {
    // The picker word is taken from the orientation as given, without the exchange of landscapes.
    auto report = IndigoVendorDefinedEvent::virtualMachineControl("orientation-picker-control", "enum",
                                                                  orientationPickerValue(orientation));
    co_await vendorHID(self)->send(report);
    co_return;
  }
  co_await purpleHID(self)->sendOrientation(purpleOrientation(orientation, convention));
}

}  // namespace vn
