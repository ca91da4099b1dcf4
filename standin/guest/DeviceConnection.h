// The guest's way into its device: the runtime's bootstrap service, found from the working
// directory (the device's data/ folder).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vnp/xpc/Object.h"

namespace vnsim::guest {

// The text a command that needs the runtime fails with when nothing answers.
inline constexpr const char* kDeviceNotRunning = "the device is not running";

class DeviceConnection {
 public:
  // The runtime's reply, or null when the runtime does not answer.
  static std::shared_ptr<vnp::xpc::Dictionary> ask(const std::shared_ptr<vnp::xpc::Dictionary>& request);

  // Answers in place of the runtime from now on: a model of the device, for the fuzzer.
  using Answerer =
      std::function<std::shared_ptr<vnp::xpc::Dictionary>(const std::shared_ptr<vnp::xpc::Dictionary>& request)>;
  static void answerWith(Answerer answerer);
};

}  // namespace vnsim::guest
