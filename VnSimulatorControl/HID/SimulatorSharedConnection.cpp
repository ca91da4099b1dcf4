/*
 * Supplies the stamp and the age test by which a connection holder decides whether a device state
 * change should drop its stored attempt.
 */
#include "VnSimulatorControl/HID/SimulatorSharedConnection.h"

#include "VnSimulatorControl/Simulator/CoreSimulatorNotifier.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

std::function<std::uint64_t()> deviceStateStamp(const std::shared_ptr<Simulator>& simulator) {
  return [weak = std::weak_ptr<Simulator>(simulator)]() -> std::uint64_t {
    auto held = weak.lock();
    return held ? held->device()->state() : 0;
  };
}

bool mayOutdate(std::uint64_t newState, const std::optional<std::uint64_t>& stamp) {
  // The place of a state within a boot; none for states outside one.
  auto placeInBoot = [](std::uint64_t state) -> std::optional<int> {
    switch (targetState(state)) {
      case TargetState::booting:
        return 0;
      case TargetState::booted:
        return 1;
      default:
        return std::nullopt;
    }
  };
  const auto changed = placeInBoot(newState);
  const auto started = stamp ? placeInBoot(*stamp) : std::nullopt;
  // Booting (0) heard against a booted stamp (1) gives false, booted against booting gives true,
  // and equal places give false. Without a stamp, or with either state outside a boot, the answer
  // is true.
  return !changed || !started || *changed > *started;
}

}  // namespace vn
