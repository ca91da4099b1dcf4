// The physical orientation of a simulated device.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

// Texts through rawValue() and fromRawValue<SimulatorDeviceOrientation>() (exact, case-sensitive);
// decodes from JSON and XPC as its text.
enum class SimulatorDeviceOrientation {
  unknown,
  portrait,
  portraitUpsideDown,
  landscapeLeft,
  landscapeRight,
  faceUp,
  faceDown,
};

template <>
struct TextSet<SimulatorDeviceOrientation> {
  static constexpr std::array<std::string_view, 7> texts{
      "unknown", "portrait", "portraitUpsideDown", "landscapeLeft", "landscapeRight", "faceUp", "faceDown",
  };
};

struct SimulatorDeviceOrientations {
  // The orientation numbered 0 to 6 in the order of the cases, as the guest's orientation read
  // reports it; any other number fails with
  // SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"Unrecognized device orientation: <n>"}).
  static SimulatorDeviceOrientation motionState(std::int64_t value);
};

}  // namespace vn
