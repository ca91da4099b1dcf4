// Calls the gesture builders with arbitrary doubles and counts: each is refused or gives a
// bounded gesture, never undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDEvent.h"

namespace {

// Cuts the input into a selector byte, eight doubles and a signed 64-bit count, then builds the
// one gesture the selector picks. Reader consumes bytes in that order, so adding or moving a read
// changes what existing inputs mean. SimulatorHIDError is an accepted outcome; a gesture that is
// built must keep within the sub-event bound and is then described.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  template <class T>
  T next() {
    // Bytes the input lacks stay zero, so a 3-byte input gives the selector, a double with two
    // bytes filled, then zeros.
    T value{};
    const std::size_t count = std::min(size, sizeof value);
    std::memcpy(&value, data, count);
    data += count;
    size -= count;
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vn::SimulatorHIDEvent;
  Reader in{data, size};
  const auto which = in.next<std::uint8_t>();
  double a[8];
  for (double& value : a) value = in.next<double>();
  const auto steps = in.next<std::int64_t>();
  try {
    vn::SimulatorHIDEvent gesture = vn::SimulatorHIDEvent::Delay{0};
    switch (which % 5) {
      case 0:
        gesture = SimulatorHIDEvent::swipe(a[0], a[1], a[2], a[3], a[4], a[5], vn::SimulatorHIDEdge::none);
        break;
      case 1:
        // The quotient varies the edge independently of the case: 11 gives case 1 and edge value
        // 11 / 5 % 5 = 2.
        gesture =
            SimulatorHIDEvent::edgeSwipe(static_cast<vn::SimulatorHIDEdge>(which / 5 % 5), {a[0], a[1]}, a[2], a[3]);
        break;
      case 2:
        gesture = SimulatorHIDEvent::drag(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        break;
      case 3: {
        auto from = vn::SimulatorTrackpadPoint::make(a[0], a[1]);
        auto to = vn::SimulatorTrackpadPoint::make(a[2], a[3]);
        // If either point is refused, the zero delay set above goes through the checks instead.
        if (from && to) gesture = SimulatorHIDEvent::pan(*from, *to, steps, a[4]);
        break;
      }
      default:
        gesture = SimulatorHIDEvent::pinchAt(a[0], a[1], a[2], a[3], a[4]);
        break;
    }
    if (gesture.subEvents().size() > 2 * static_cast<std::size_t>(SimulatorHIDEvent::maximumGestureSteps) + 5) {
      __builtin_trap();
    }
    (void)gesture.logDescription(vn::SimulatorHIDEventLogging::detailed);
  } catch (const vn::SimulatorHIDError&) {
  }
  return 0;
}
