// Feeds the device's Indigo service arbitrary messages.
#include <cstddef>
#include <cstdint>

#include "standin/runtime/input/IndigoService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vnsim::runtime::ServiceKnobs knobs;
  static vnsim::runtime::InputDevice input = [] {
    vnsim::runtime::InputDevice device{knobs};
    return device;
  }();
  static vnsim::runtime::ServiceDirectory directory;
  static vnsim::runtime::IndigoService service("unused", vnp::dispatch::Queue("fuzz"), directory, input);
  static const bool panels = [] {
    input.panelFor = [](std::uint64_t) -> std::optional<vnsim::runtime::InputPanel> {
      return vnsim::runtime::InputPanel{"main", 640, 1136};
    };
    return true;
  }();
  (void)panels;
  service.take(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
