// The device's display services over CoreDevice: the display report read once, the reports pushed
// on a side channel as the displays change, and the universal HID service that lists the
// touchscreens of the integrated displays. All answer from the display model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/runtime/CoreDeviceFeature.h"
#include "standin/runtime/DisplayModel.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::runtime {

// {"current": true, "displays": [...]}, as the report style says.
vnp::xpc::ObjectRef displayReport(const DisplaySnapshot& snapshot);

class DisplayInfoFeature final : public CoreDeviceFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.getdisplayinfo";
  static constexpr const char* kAction = "com.apple.coredevice.action.displayinfo";

  DisplayInfoFeature(std::string udid, std::shared_ptr<DisplayModel> displays)
      : CoreDeviceFeature(kIdentifier, std::move(udid)), displays_(std::move(displays)) {}

 protected:
  ActionResult perform(const CoreDeviceAction& request) override;

 private:
  const std::shared_ptr<DisplayModel> displays_;
};

// Pushes the current report at once on subscribe, then on every change. Each push admits a reply;
// a subscriber has at most one unacknowledged push, a newer report replacing the one waiting. The
// subscription's own reply comes only when the device stops.
class DisplayInfoUpdatesFeature final : public CoreDeviceFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.displayinfoupdates";
  static constexpr const char* kAction = "com.apple.coredevice.action.displayinfoupdates";
  static constexpr std::size_t kMaximumSubscribers = 16;

  DisplayInfoUpdatesFeature(std::string udid, std::shared_ptr<DisplayModel> displays, vnp::dispatch::Queue queue);
  ~DisplayInfoUpdatesFeature() override;

  bool serve(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) override;
  void stop() override;

 private:
  struct Subscriber {
    std::weak_ptr<vnp::xpc::Connection> connection;
    std::shared_ptr<vnp::xpc::Dictionary> request;
    std::string channel;
    bool awaitingAcknowledgement = false;
    vnp::xpc::ObjectRef waiting;
  };
  // On the queue.
  void pushAll();
  void push(const std::shared_ptr<Subscriber>& subscriber, vnp::xpc::ObjectRef report);
  void drop(const std::shared_ptr<Subscriber>& subscriber);

  const std::string udid_;
  const std::shared_ptr<DisplayModel> displays_;
  vnp::dispatch::Queue queue_;
  std::uint64_t observer_ = 0;
  // Touched on the queue only.
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  // Outlives the feature for callbacks still queued.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// {"connectedServices": [...]}: one touchscreen per integrated display of a device with
// touchscreens, and a keyboard. Anything but the bare request gets a reply without the list.
class UniversalHIDFeature final : public CoreDeviceFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.remote.universalhidservice";

  UniversalHIDFeature(std::string udid, std::shared_ptr<DisplayModel> displays)
      : CoreDeviceFeature(kIdentifier, std::move(udid)), displays_(std::move(displays)) {}

  std::shared_ptr<vnp::xpc::Dictionary> reply(const std::shared_ptr<vnp::xpc::Dictionary>& message) override;

 private:
  const std::shared_ptr<DisplayModel> displays_;
};

}  // namespace vnsim::runtime
