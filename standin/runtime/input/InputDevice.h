// What the device's input paths share: the journal of what arrived, the input state it changed,
// the panels touches land on and the test-control knobs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/input/InputJournal.h"
#include "standin/runtime/input/InputState.h"

namespace vnsim::runtime {

// A display's panel: its native pixels, unrotated.
struct InputPanel {
  std::string display;
  double widthPixels = 0;
  double heightPixels = 0;
};

struct InputDevice {
  explicit InputDevice(ServiceKnobs& knobs) : knobs(knobs) {}

  InputJournal journal;
  InputState state;
  ServiceKnobs& knobs;
  // The panel a digitizer target names: 0 the main display; none for a target naming nothing.
  std::function<std::optional<InputPanel>(std::uint64_t target)> panelFor;
  // The device's displays, which the device orientation turns; none for the input alone.
  std::shared_ptr<DisplayModel> displays;

  // Turns the device through the display model, the one setter of the device orientation; without
  // a model, into the input state alone.
  void turnDevice(const std::string& orientation) {
    auto known = orientationFromText(orientation);
    if (displays && known) return displays->setOrientation(*known);
    state.setDeviceOrientation(orientation);
  }
};

// Knob names.
inline constexpr const char* kProbeDelayKnob = "dtuhid.probeDelayMs";
inline constexpr const char* kPurpleBlockKnob = "purple.blockMs";
inline constexpr const char* kIndigoFailNextKnob = "indigo.failNext";

}  // namespace vnsim::runtime
