#include "VnSimulatorControl/HID/SimulatorIndigoHID.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VnControlCore/Xcode/FrameworkSymbols.h"
#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "vnp/fnd/Bundle.h"

namespace vn {

namespace {

// A builder's buffer, freed when it goes.
using Buffer = std::unique_ptr<std::uint8_t, decltype(&std::free)>;

// The buffer, checked to cover `required` bytes; else freed and refused.
Buffer checked(void* buffer, const char* builder, std::size_t required) {
  Buffer owned(static_cast<std::uint8_t*>(buffer), &std::free);
  const std::size_t size = buffer ? ::malloc_usable_size(buffer) : 0;
  if (!buffer || size < required) throw SimulatorHIDError::indigoMessageTooShort(builder, size, required);
  return owned;
}

Bytes bytesOf(const Buffer& buffer) {
  const std::size_t size = ::malloc_usable_size(buffer.get());
  return Bytes(buffer.get(), buffer.get() + size);
}

void putWord(std::uint8_t* bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes + at, &value, 4); }
void putDouble(std::uint8_t* bytes, std::size_t at, double value) { std::memcpy(bytes + at, &value, 8); }

std::int32_t code(SimulatorHIDDirection direction) { return SimulatorHIDDirections::rawValue(direction); }

template <class F>
F bind(void* handle, const char* name) {
  return reinterpret_cast<F>(symbolFromHandle(handle, name));
}

}  // namespace

SimulatorIndigoHID::SimulatorIndigoHID(Builders builders, std::shared_ptr<const Clock> clock)
    : builders_(builders), clock_(std::move(clock)) {}

SimulatorIndigoHID SimulatorIndigoHID::load() {
  SimulatorControlFrameworkLoader::xcodeFrameworks().loadPrivateFrameworks(nullptr);
  auto bundle = vnp::fnd::Bundle::bundleWithIdentifier("com.apple.SimulatorKit");
  if (!bundle) throw SimulatorHIDError::simulatorKitUnavailable();
  void* handle = bundle->dlopenExecutablePath();
  if (!handle) throw SimulatorHIDError::simulatorKitUnavailable();
  Builders builders;
  builders.button = bind<vnp::sk::IndigoHIDMessageForButton>(handle, "IndigoHIDMessageForButton");
  builders.keyboardArbitrary =
      bind<vnp::sk::IndigoHIDMessageForKeyboardArbitrary>(handle, "IndigoHIDMessageForKeyboardArbitrary");
  builders.hidArbitrary = bind<vnp::sk::IndigoHIDMessageForHIDArbitrary>(handle, "IndigoHIDMessageForHIDArbitrary");
  builders.mouseNSEvent = bind<vnp::sk::IndigoHIDMessageForMouseNSEvent>(handle, "IndigoHIDMessageForMouseNSEvent");
  builders.trackpadMoveEvent =
      bind<vnp::sk::IndigoHIDMessageForTrackpadMoveEvent>(handle, "IndigoHIDMessageForTrackpadMoveEvent");
  return SimulatorIndigoHID(builders);
}

Bytes SimulatorIndigoHID::button(SimulatorHIDDirection direction, SimulatorHIDButton button) const {
  auto hardware = [&](std::int32_t source) {
    return bytesOf(checked(builders_.button(source, code(direction), 51), "IndigoHIDMessageForButton", 1));
  };
  auto consumer = [&](std::uint32_t usage) {
    return bytesOf(
        checked(builders_.hidArbitrary(50, 12, usage, code(direction)), "IndigoHIDMessageForHIDArbitrary", 1));
  };
  switch (button) {
    case SimulatorHIDButton::applePay:
      return hardware(500);
    case SimulatorHIDButton::homeButton:
      return hardware(0);
    case SimulatorHIDButton::lock:
      return hardware(1);
    case SimulatorHIDButton::sideButton:
      return hardware(3000);
    case SimulatorHIDButton::siri:
      return hardware(0x400002);
    case SimulatorHIDButton::playPause:
      return consumer(0xCD);
    case SimulatorHIDButton::volumeUp:
      return consumer(0xE9);
    case SimulatorHIDButton::volumeDown:
      return consumer(0xEA);
    case SimulatorHIDButton::eject:
      return consumer(0xB8);
  }
  return {};
}

Bytes SimulatorIndigoHID::keyboard(std::uint32_t keyCode, SimulatorHIDDirection direction) const {
  return bytesOf(checked(builders_.keyboardArbitrary(static_cast<std::int32_t>(keyCode), code(direction)),
                         "IndigoHIDMessageForKeyboardArbitrary", 1));
}

Bytes SimulatorIndigoHID::trackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) const {
  auto buffer = checked(builders_.trackpadMoveEvent({point.x(), point.y()}, 22), "IndigoHIDMessageForTrackpadMoveEvent",
                        kTrackpadBuilderBytes);
  std::uint8_t* bytes = buffer.get();
  if (phase == SimulatorTrackpadPhase::began) {
    putWord(bytes, 56, 35);
    putWord(bytes, 216, 3);
  } else if (phase == SimulatorTrackpadPhase::ended) {
    putWord(bytes, 56, 33);
    putWord(bytes, 100, 0);
    putWord(bytes, 104, 0);
    putWord(bytes, 216, 1);
    putWord(bytes, 260, 0);
    putWord(bytes, 264, 0);
  }
  return bytesOf(buffer);
}

Bytes SimulatorIndigoHID::touchMessage(vnp::cg::CGPoint point, SimulatorHIDDirection direction,
                                       SimulatorHIDEdge edge) const {
  vnp::sk::IndigoPoint first{point.x, point.y};
  auto built = checked(builders_.mouseNSEvent(&first, nullptr, 50, static_cast<std::uint32_t>(code(direction)),
                                              {1.0, 1.0}, SimulatorHIDEdges::rawValue(edge)),
                       "IndigoHIDMessageForMouseNSEvent", kTouchBuilderBytes);
  putDouble(built.get(), 60, point.x);
  putDouble(built.get(), 68, point.y);
  Bytes message(kTouchMessageBytes, 0);
  putWord(message.data(), 24, 144);
  message[28] = 2;
  putWord(message.data(), 32, 11);
  const auto stamp = static_cast<std::uint64_t>(clock_->now().time_since_epoch().count());
  std::memcpy(message.data() + 36, &stamp, 8);
  std::memcpy(message.data() + 48, built.get() + 48, 112);
  std::memcpy(message.data() + 176, message.data() + 32, 144);
  putWord(message.data(), 192, 1);
  putWord(message.data(), 196, 2);
  return message;
}

Bytes SimulatorIndigoHID::twoFingerMessage(vnp::cg::CGPoint finger1, vnp::cg::CGPoint finger2,
                                           SimulatorHIDDirection direction) const {
  vnp::sk::IndigoPoint one{finger1.x, finger1.y};
  vnp::sk::IndigoPoint two{finger2.x, finger2.y};
  auto buffer =
      checked(builders_.mouseNSEvent(&one, &two, 50, static_cast<std::uint32_t>(code(direction)), {1.0, 1.0}, 0),
              "IndigoHIDMessageForMouseNSEvent", kTwoFingerBuilderBytes);
  std::uint8_t* bytes = buffer.get();
  putDouble(bytes, 60, finger1.x);
  putDouble(bytes, 68, finger1.y);
  putDouble(bytes, 220, finger1.x);
  putDouble(bytes, 228, finger1.y);
  putDouble(bytes, 380, finger2.x);
  putDouble(bytes, 388, finger2.y);
  return bytesOf(buffer);
}

}  // namespace vn
