// Feeds the device's DTUHID features arbitrary XPC trees, decoded from the bytes by the XPC
// stand-in's wire decoder, as one-way messages and as messages that expect a reply.
#include <cstddef>
#include <cstdint>

#include "platform/linux/xpc/Wire.h"
#include "standin/runtime/input/HIDFeatures.h"

namespace {

struct Device {
  vnsim::runtime::ServiceKnobs knobs;
  vnsim::runtime::InputDevice input{knobs};
  vnsim::runtime::DigitizerFeature digitizer{"UDID", input};
  vnsim::runtime::VendorDefinedFeature vendor{"UDID", input};
  vnsim::runtime::OrientationFeature orientation{"UDID", input};
  Device() {
    input.panelFor = [](std::uint64_t target) -> std::optional<vnsim::runtime::InputPanel> {
      if (target != 0) return std::nullopt;
      return vnsim::runtime::InputPanel{"main", 640, 1136};
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Device device;
  try {
    auto message = vnp::xpc::wire::decode({data, size}, {});
    auto dictionary = vnp::xpc::as<vnp::xpc::Dictionary>(message.body);
    if (!dictionary) return 0;
    device.digitizer.receive(dictionary);
    device.vendor.receive(dictionary);
    device.orientation.receive(dictionary);
    // Replies need a message that expects one.
    auto origin = dictionary->origin();
    origin.expectsReply = true;
    dictionary->setOrigin(origin);
    device.digitizer.reply(dictionary);
    device.orientation.reply(dictionary);
  } catch (const vnp::xpc::wire::WireError&) {
  }
  return 0;
}
