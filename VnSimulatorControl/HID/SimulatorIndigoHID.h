// The Indigo messages: SimulatorKit's five message builders, found by symbol, and the messages
// built from their output. Every builder buffer is checked before a byte of it is read or
// written: a null buffer, or one whose allocation does not cover the last byte touched, is freed
// and refused with SimulatorHIDError::indigoMessageTooShort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"
#include "vnp/cg/Geometry.h"
#include "vnp/sk/SimDeviceLegacyHIDClient.h"

namespace vn {

class SimulatorIndigoHID {
 public:
  struct Builders {
    vnp::sk::IndigoHIDMessageForButton button = nullptr;
    vnp::sk::IndigoHIDMessageForKeyboardArbitrary keyboardArbitrary = nullptr;
    vnp::sk::IndigoHIDMessageForHIDArbitrary hidArbitrary = nullptr;
    vnp::sk::IndigoHIDMessageForMouseNSEvent mouseNSEvent = nullptr;
    vnp::sk::IndigoHIDMessageForTrackpadMoveEvent trackpadMoveEvent = nullptr;
  };
  static constexpr std::size_t kTouchMessageBytes = 320;
  // The last byte each builder's output is read or written at, plus one.
  static constexpr std::size_t kTouchBuilderBytes = 160;
  static constexpr std::size_t kTwoFingerBuilderBytes = 396;
  static constexpr std::size_t kTrackpadBuilderBytes = 268;

  // Loads SimulatorKit (the loader's error), finds its bundle (simulatorKitUnavailable) and binds
  // the builders (FrameworkSymbolError for a missing one).
  static SimulatorIndigoHID load();
  // Touch messages are stamped with the clock's nanoseconds.
  explicit SimulatorIndigoHID(Builders builders, std::shared_ptr<const Clock> clock = continuousClock());

  Bytes button(SimulatorHIDDirection direction, SimulatorHIDButton button) const;
  Bytes keyboard(std::uint32_t keyCode, SimulatorHIDDirection direction) const;
  Bytes trackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) const;
  // The 320-byte touch message for a point already normalised to 0...1.
  Bytes touchMessage(vnp::cg::CGPoint point, SimulatorHIDDirection direction, SimulatorHIDEdge edge) const;
  // Two fingers' points written into the builder's message at 60/68, 220/228 and 380/388.
  Bytes twoFingerMessage(vnp::cg::CGPoint finger1, vnp::cg::CGPoint finger2, SimulatorHIDDirection direction) const;

 private:
  Builders builders_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace vn
