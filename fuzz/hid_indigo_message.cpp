// Feeds the device's Indigo service arbitrary messages.
#include <cstddef>
#include <cstdint>

#include "standin/runtime/input/IndigoService.h"

namespace {

// Keeps one input device and its service across runs, so any state a message leaves meets the
// next. Member order matters: input is built from knobs, and service from directory and input.
struct Device {
  vnsim::runtime::ServiceKnobs knobs;
  vnsim::runtime::InputDevice input{knobs};
  vnsim::runtime::ServiceDirectory directory;
  vnsim::runtime::IndigoService service{"unused", vnp::dispatch::Queue("fuzz"), directory, input};
  Device() {
    // The target is ignored: any number gets the same panel.
    input.panelFor = [](std::uint64_t) -> std::optional<vnsim::runtime::InputPanel> {
      return vnsim::runtime::InputPanel{"main", 640, 1136};
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Device device;
  device.service.take(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
