/*
 * Turns each command into one awaited call. Touches, keys and buttons become HID events for the
 * sender, while orientation, appearance and reduce motion go to the simulator directly and so do
 * not queue behind input. A failure from either road reaches whoever awaits the command.
 */
#include "frontend/SimulatorCommandTarget.h"

#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorOrientationCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "vnp/fnd/Error.h"

namespace vn::frontend {

namespace {

// The tool's own error for an orientation name it has no orientation for.
constexpr const char* kFrontEndErrorDomain = "ferrule";

// One of the four upright orientations, by its text.
std::optional<SimulatorDeviceOrientation> orientationNamed(const std::string& name) {
  // The range test relies on the enumerators' order: a name that parses but lies outside portrait
  // to landscapeRight is refused like an unknown one.
  auto orientation = fromRawValue<SimulatorDeviceOrientation>(name);
  if (!orientation || *orientation < SimulatorDeviceOrientation::portrait ||
      *orientation > SimulatorDeviceOrientation::landscapeRight) {
    return std::nullopt;
  }
  return orientation;
}

SimulatorHIDEvent keyboard(SimulatorHIDDirection direction, std::uint32_t usage) {
  return SimulatorHIDEvent::Keyboard{direction, usage};
}

}  // namespace

// Unlike keys and buttons, a touch does not ask for a drain per event; what is still undrained is
// left to the close in Sender::drain().
Task<void> SimulatorCommandTarget::touch(double x, double y, bool up) {
  co_await sender_->send(SimulatorHIDEvent::touch(up ? SimulatorHIDDirection::up : SimulatorHIDDirection::down, x, y),
                         SimulatorHIDDrain::onClose);
}

Task<void> SimulatorCommandTarget::typeKey(KeyUsage key) {
  // Shift must enclose the key: a shifted key gives shift down, key down, key up, shift up, and a
  // plain one just the middle two. They go as one composite in a single send, so no other
  // command's event is sent between press and release.
  std::vector<SimulatorHIDEvent> events;
  if (key.shift) events.push_back(keyboard(SimulatorHIDDirection::down, kShiftUsage));
  events.push_back(keyboard(SimulatorHIDDirection::down, key.usage));
  events.push_back(keyboard(SimulatorHIDDirection::up, key.usage));
  if (key.shift) events.push_back(keyboard(SimulatorHIDDirection::up, kShiftUsage));
  co_await sender_->send(SimulatorHIDEvent::Composite{std::move(events)}, SimulatorHIDDrain::perEvent);
}

// Sends one half of a press; the caller must send the matching release.
Task<void> SimulatorCommandTarget::key(std::uint32_t usage, bool down) {
  co_await sender_->send(keyboard(down ? SimulatorHIDDirection::down : SimulatorHIDDirection::up, usage),
                         SimulatorHIDDrain::perEvent);
}

Task<void> SimulatorCommandTarget::pressButton(bool side) {
  co_await sender_->send(
      SimulatorHIDEvent::shortButtonPress(side ? SimulatorHIDButton::sideButton : SimulatorHIDButton::homeButton),
      SimulatorHIDDrain::perEvent);
}

Task<void> SimulatorCommandTarget::setOrientation(std::string name) {
  auto target = orientationNamed(name);
  // Checked before the simulator is asked for anything, so a bad name changes nothing.
  if (!target) {
    throw vnp::fnd::Error(
        kFrontEndErrorDomain, 1,
        {{vnp::fnd::kLocalizedDescriptionKey,
          "Unknown orientation \"" + name +
              "\": the orientations are portrait, portraitUpsideDown, landscapeLeft and landscapeRight"}});
  }
  co_await vn::orientation(simulator_)->set(*target);
}

Task<void> SimulatorCommandTarget::setAppearance(bool dark) {
  co_await preferences(simulator_)
      .apply(SimulatorSetting::appearance(dark ? SimulatorAppearance::dark : SimulatorAppearance::light));
}

Task<void> SimulatorCommandTarget::setReduceMotion(bool on) {
  co_await preferences(simulator_).apply(SimulatorSetting::reduceMotion(on));
}

}  // namespace vn::frontend
