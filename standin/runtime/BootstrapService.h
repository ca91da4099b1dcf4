// The one door of the device's in-simulator programs (the guest) into the device's own state:
// its accessibility settings (read, written, or watched through a subscription), the device
// orientation (as a motion-state number), the displays and the guest's stores (notifications,
// privacy, health). Every request is checked; a malformed one gets an error reply.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "standin/runtime/AccessibilitySettings.h"
#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/GuestStores.h"
#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/TestControlService.h"
#include "standin/runtime/XPCServer.h"
#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

class BootstrapService final : public RuntimeService {
 public:
  // The watched settings as subscribers see them, by name.
  using WatchedSettings = std::function<std::map<std::string, bool>()>;

  BootstrapService(std::string address, vnp::dispatch::Queue queue, AccessibilitySettings& settings,
                   std::shared_ptr<DisplayModel> displays, WatchedSettings watched, GuestStores& stores);

  std::string name() const override { return "bootstrap"; }
  bool start(std::string* error) override { return server_.start(error); }
  void stop() override { server_.stop(); }

  // Tells every subscriber the watched settings as they are now; from any thread.
  void settingsChanged();

  // Test control: `settings`, one "<name> <0|1>" line per accessibility setting; `setting <name>
  // on|off`.
  void registerCommands(TestControlService& testControl);

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  std::shared_ptr<vnp::xpc::Dictionary> watchedSettings() const;

  void answerSetting(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  AccessibilitySettings& settings_;
  std::shared_ptr<DisplayModel> displays_;
  WatchedSettings watched_;
  vnbase::Mutex mutex_;
  std::map<const vnp::xpc::Connection*, std::weak_ptr<vnp::xpc::Connection>> subscribers_ VN_GUARDED_BY(mutex_);
  GuestStores& stores_;
  XPCServer server_;
};

}  // namespace vnsim::runtime
