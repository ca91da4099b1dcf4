// The device's HID features over CoreDevice: the digitizer (touches, buttons, keys), the
// vendor-defined service (virtual-machine control reports that turn the device) and the
// device-control orientation service (reads the device orientation). They speak DTUHID messages,
// not request envelopes; most arrive one-way. A message that fails the strict reading is not
// applied and leaves a refusal in the journal.
#pragma once

#include "standin/runtime/CoreDeviceFeature.h"
#include "standin/runtime/input/DTUHIDMessages.h"
#include "standin/runtime/input/InputDevice.h"

namespace vnsim::runtime {

// What the DTUHID features share: the liveness probe (a barrier keyboard event sent with reply,
// answered after the probe-delay knob) and the checks of every message.
class DTUHIDFeature : public CoreDeviceFeature {
 public:
  DTUHIDFeature(std::string identifier, std::string udid, std::string transport, InputDevice& input)
      : CoreDeviceFeature(std::move(identifier), std::move(udid)), transport_(std::move(transport)), input_(input) {}

  std::shared_ptr<vnp::xpc::Dictionary> reply(const std::shared_ptr<vnp::xpc::Dictionary>& message) override;
  void receive(const std::shared_ptr<vnp::xpc::Dictionary>& message) override;
  std::chrono::milliseconds replyDelay(const vnp::xpc::Dictionary& message) const override;

 protected:
  // Applies a valid, non-barrier message of this feature; false with a reason for one it refuses.
  virtual bool apply(const DTUHIDMessage& message, std::string* reason) = 0;
  // Handles one message; false when it was refused.
  bool take(const vnp::xpc::Dictionary& message, bool expectsReply);

  InputDevice& input() { return input_; }
  JournalEntry entry(const DTUHIDMessage& message) const;

 private:
  const std::string transport_;
  InputDevice& input_;
};

class DigitizerFeature final : public DTUHIDFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.remote.hid.digitizer";
  DigitizerFeature(std::string udid, InputDevice& input)
      : DTUHIDFeature(kIdentifier, std::move(udid), "dtuhid", input) {}

 protected:
  bool apply(const DTUHIDMessage& message, std::string* reason) override;
};

class VendorDefinedFeature final : public DTUHIDFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.remote.hid.vendordefined";
  VendorDefinedFeature(std::string udid, InputDevice& input)
      : DTUHIDFeature(kIdentifier, std::move(udid), "vendor", input) {}

 protected:
  bool apply(const DTUHIDMessage& message, std::string* reason) override;
};

// Answers an orientation request of exactly the library's shape with the bare
// {"currentDeviceOrientation": ...}; any other message gets a reply without it.
class OrientationFeature final : public CoreDeviceFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.remote.devicecontrol.orientation";
  OrientationFeature(std::string udid, InputDevice& input)
      : CoreDeviceFeature(kIdentifier, std::move(udid)), input_(input) {}

  std::shared_ptr<vnp::xpc::Dictionary> reply(const std::shared_ptr<vnp::xpc::Dictionary>& message) override;
  void receive(const std::shared_ptr<vnp::xpc::Dictionary>& message) override;

 private:
  InputDevice& input_;
};

}  // namespace vnsim::runtime
