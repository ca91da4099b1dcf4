/*
 * Binds SimulatorKit's C message builders by symbol and turns their malloc'd output into byte
 * messages that the caller owns. Each message method calls a builder, has the buffer checked
 * against the highest offset it will touch, copies it out and frees the original. Button and key
 * messages go out as built, trackpad and two-finger messages are patched in place, and the
 * single-touch message is reassembled into a new layout. The object keeps the function pointers
 * and a clock, and its message methods change neither.
 */
#include "VnSimulatorControl/HID/SimulatorIndigoHID.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "VnControlCore/Xcode/FrameworkSymbols.h"
#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnp/fnd/Bundle.h"

namespace vn {

namespace {

// A builder's buffer, freed when it goes.
using Buffer = std::unique_ptr<std::uint8_t, decltype(&std::free)>;

// The buffer, checked to cover `required` bytes; else freed and refused.
Buffer checked(void* buffer, const char* builder, std::size_t required) {
  // Ownership is taken before the size test, so the throw below frees a buffer that is too short.
  // A null buffer is reported with size 0.
  Buffer owned(static_cast<std::uint8_t*>(buffer), &std::free);
  const std::size_t size = buffer ? ::malloc_usable_size(buffer) : 0;
  if (!buffer || size < required)
    throw SimulatorHIDError(SimulatorHIDError::IndigoMessageTooShort{builder, size, required});
  return owned;
}

Bytes bytesOf(const Buffer& buffer) {
  // The copy covers the allocation's usable size, which malloc may round up beyond what was
  // requested, so the length of these messages is not a fixed constant.
  const std::size_t size = ::malloc_usable_size(buffer.get());
  return Bytes(buffer.get(), buffer.get() + size);
}

std::int32_t code(SimulatorHIDDirection direction) { return SimulatorHIDDirections::rawValue(direction); }

template <class F>
F bind(void* handle, const char* name) {
  return reinterpret_cast<F>(symbolFromHandle(handle, name));
}

}  // namespace

SimulatorIndigoHID::SimulatorIndigoHID(Builders builders, std::shared_ptr<const Clock> clock)
    : builders_(builders), clock_(std::move(clock)) {}

SimulatorIndigoHID SimulatorIndigoHID::load() {
  // The framework has to be loaded first: the bundle lookup by identifier below depends on
  // SimulatorKit being present in the process.
  SimulatorControlFrameworkLoader::xcodeFrameworks()->loadPrivateFrameworks(nullptr);
  auto bundle = vnp::fnd::Bundle::bundleWithIdentifier("com.apple.SimulatorKit");
  if (!bundle) throw SimulatorHIDError(SimulatorHIDError::SimulatorKitUnavailable{});
  void* handle = bundle->dlopenExecutablePath();
  if (!handle) throw SimulatorHIDError(SimulatorHIDError::SimulatorKitUnavailable{});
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
  // Two routes share the switch below: hardware sources go to the button builder and consumer
  // usages to the arbitrary HID builder. Neither message is patched, so a required size of 1 only
  // demands a non-null, non-empty buffer. For example, volumeUp becomes hidArbitrary(50, 12, 0xE9,
  // direction).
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
  // Reached only for a value outside the listed buttons; the result is then an empty message, not
  // an error.
  return {};
}

Bytes SimulatorIndigoHID::keyboard(std::uint32_t keyCode, SimulatorHIDDirection direction) const {
  // The builder takes a signed code, so a key code above 0x7FFFFFFF is passed on as a negative
  // number.
  return bytesOf(checked(builders_.keyboardArbitrary(static_cast<std::int32_t>(keyCode), code(direction)),
                         "IndigoHIDMessageForKeyboardArbitrary", 1));
}

Bytes SimulatorIndigoHID::trackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) const {
  vnbase::ByteWriter message(bytesOf(checked(builders_.trackpadMoveEvent({point.x(), point.y()}, 22),
                                             "IndigoHIDMessageForTrackpadMoveEvent", kTrackpadBuilderBytes)));
  // A phase other than began or ended leaves the builder's message as it came. The patched words
  // come in pairs 160 bytes apart (56 and 216, 100 and 260, 104 and 264), so a change to one of a
  // pair needs its partner changed too. The last write ends at 264 + 4 = 268, which is
  // kTrackpadBuilderBytes.
  if (phase == SimulatorTrackpadPhase::began) {
    message.patchLittleEndian32(56, 35);
    message.patchLittleEndian32(216, 3);
  } else if (phase == SimulatorTrackpadPhase::ended) {
    message.patchLittleEndian32(56, 33);
    message.patchLittleEndian32(100, 0);
    message.patchLittleEndian32(104, 0);
    message.patchLittleEndian32(216, 1);
    message.patchLittleEndian32(260, 0);
    message.patchLittleEndian32(264, 0);
  }
  return message.take();
}

Bytes SimulatorIndigoHID::touchMessage(vnp::cg::CGPoint point, SimulatorHIDDirection direction,
                                       SimulatorHIDEdge edge) const {
  vnp::sk::IndigoPoint first{point.x, point.y};
  vnbase::ByteWriter built(
      bytesOf(checked(builders_.mouseNSEvent(&first, nullptr, 50, static_cast<std::uint32_t>(code(direction)),
                                             {1.0, 1.0}, SimulatorHIDEdges::rawValue(edge)),
                      "IndigoHIDMessageForMouseNSEvent", kTouchBuilderBytes)));
  // The normalised point replaces what the builder left at these offsets. This has to happen
  // before the copy below, which carries the point into both events.
  built.patchLittleEndianDouble(60, point.x);
  built.patchLittleEndianDouble(68, point.y);
  // Two events of 144 bytes each, the second a copy of the first with two words changed.
  vnbase::ByteWriter message(kTouchMessageBytes);
  // The header takes 24 + 4 + 1 + 3 = 32 bytes, so the first event starts at 32 and the whole
  // message is 32 + 2 * 144 = 320 bytes. The 144 written here is the size of one event.
  message.fill(24);
  message.littleEndian32(144);
  message.u8(2);
  message.fill(3);
  const std::size_t event = message.size();
  message.littleEndian32(11);
  message.littleEndian64(static_cast<std::uint64_t>(clock_->now().time_since_epoch().count()));
  message.fill(4);
  // Takes builder bytes 48 to 159, hence the required 160. They land at message offset 48 as well
  // (32 + 4 + 8 + 4), so x stays at 60 in the first event and appears at 204 in the second. The 16
  // bytes of fill after it bring the event to 144.
  message.append(built.from(48).first(112));
  message.fill(16);
  // Copying the event out first keeps append from reading the same buffer it is growing. Both
  // events therefore carry one timestamp.
  const Bytes firstEvent(message.from(event).begin(), message.from(event).end());
  message.append(firstEvent);
  // Offsets 16 and 20 within an event are the first two words taken from the builder, so these
  // writes land at 192 and 196 and leave the first event untouched.
  message.patchLittleEndian32(event + 144 + 16, 1);
  message.patchLittleEndian32(event + 144 + 20, 2);
  return message.take();
}

Bytes SimulatorIndigoHID::twoFingerMessage(vnp::cg::CGPoint finger1, vnp::cg::CGPoint finger2,
                                           SimulatorHIDDirection direction) const {
  vnp::sk::IndigoPoint one{finger1.x, finger1.y};
  vnp::sk::IndigoPoint two{finger2.x, finger2.y};
  // This message takes no edge, so the builder gets 0 for it. Unlike the single touch, the
  // builder's own layout is kept and no clock value is written.
  vnbase::ByteWriter message(bytesOf(
      checked(builders_.mouseNSEvent(&one, &two, 50, static_cast<std::uint32_t>(code(direction)), {1.0, 1.0}, 0),
              "IndigoHIDMessageForMouseNSEvent", kTwoFingerBuilderBytes)));
  // The three point slots lie 160 bytes apart, at 60, 220 and 380. The first finger fills the
  // first two and the second finger the third; the last write ends at 388 + 8 = 396, the size
  // checked above.
  message.patchLittleEndianDouble(60, finger1.x);
  message.patchLittleEndianDouble(68, finger1.y);
  message.patchLittleEndianDouble(220, finger1.x);
  message.patchLittleEndianDouble(228, finger1.y);
  message.patchLittleEndianDouble(380, finger2.x);
  message.patchLittleEndianDouble(388, finger2.y);
  return message.take();
}

}  // namespace vn
