// Feeds the device's Purple port arbitrary messages.
#include <cstddef>
#include <cstdint>

#include "standin/runtime/input/PurplePort.h"

// Hands the whole input as one message to a port built once, after the knobs, directory and input
// it depends on; the callback passed does nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vnsim::runtime::ServiceKnobs knobs;
  static vnsim::runtime::InputDevice input{knobs};
  static vnsim::runtime::ServiceDirectory directory;
  static vnsim::runtime::PurplePort port("unused", vnp::dispatch::Queue("fuzz"), directory, input);
  port.receive(std::vector<std::uint8_t>(data, data + size), [] {});
  return 0;
}
