// The device's Purple workspace port: raw 108-byte messages that turn the user interface (event
// 0x20032, payload 1-4 at 76: the interface orientation) or lock the device (0x203F6). Entered in
// the service directory as "PurpleWorkspacePort" for every runtime. The acknowledgement that the
// message was taken can be withheld through the purple.blockMs knob.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceDirectory.h"
#include "standin/runtime/input/InputDevice.h"
#include "vnp/mach/Message.h"

namespace vnsim::runtime {

struct PurpleMessage {
  enum class Kind { orientation, lock };
  Kind kind = Kind::orientation;
  std::uint32_t interfaceOrientation = 0;  // 1 portrait, 2 upside down, 3 landscape right, 4 landscape left
};

// The message, or none with the reason in `reason`.
std::optional<PurpleMessage> decodePurpleMessage(const std::vector<std::uint8_t>& bytes, std::string* reason);

// The device orientation an interface orientation turns the device to: the landscapes swap.
const char* deviceOrientationOfInterface(std::uint32_t interfaceOrientation);

class PurplePort final : public RuntimeService {
 public:
  static constexpr const char* kServiceName = "PurpleWorkspacePort";

  PurplePort(std::string address, vnp::dispatch::Queue queue, ServiceDirectory& directory, InputDevice& input);

  std::string name() const override { return "Purple workspace port"; }
  bool start(std::string* error) override;
  void stop() override;

  // Takes one message as it arrived; `dequeued` completes the sender's wait.
  void receive(const std::vector<std::uint8_t>& bytes, std::function<void()> dequeued);

 private:
  const std::string address_;
  vnp::dispatch::Queue queue_;
  ServiceDirectory& directory_;
  InputDevice& input_;
  std::shared_ptr<vnp::mach::MessageReceiver> receiver_;
};

}  // namespace vnsim::runtime
