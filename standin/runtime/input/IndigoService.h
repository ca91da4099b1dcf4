// The device's Indigo service: takes the Indigo messages SimulatorKit's legacy client sends, reads
// them with the stand-in's own layout (the header's length must fit what arrived; bytes after it
// are ignored), applies touches to the main display, buttons, keys and trackpad phases, journals
// each, and answers with an acknowledgement or, through indigo.failNext, an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceDirectory.h"
#include "standin/runtime/XPCServer.h"
#include "standin/runtime/input/InputDevice.h"

namespace vnsim::runtime {

struct IndigoMessage {
  std::uint8_t kind = 0;
  std::uint32_t direction = 0;  // 1 down, 2 up
  std::uint32_t edge = 0;
  std::uint32_t argument = 0;        // button source, usage page or key code
  std::uint32_t secondArgument = 0;  // usage
  JournalPoint point;
  std::optional<JournalPoint> pointTwo;
  std::string phase;  // trackpad: "began", "changed", "ended"
};

// The message, or none with the reason.
std::optional<IndigoMessage> decodeIndigoMessage(const std::vector<std::uint8_t>& bytes, std::string* reason);

class IndigoService final : public RuntimeService {
 public:
  IndigoService(std::string address, vnp::dispatch::Queue queue, ServiceDirectory& directory, InputDevice& input);

  std::string name() const override { return "Indigo service"; }
  bool start(std::string* error) override;
  void stop() override;

  // Takes one message: true when it was applied.
  bool take(const std::vector<std::uint8_t>& bytes);

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  ServiceDirectory& directory_;
  InputDevice& input_;
  XPCServer server_;
  bool touching_ = false;
};

}  // namespace vnsim::runtime
