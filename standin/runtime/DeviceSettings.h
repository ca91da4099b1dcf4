// The settings a booted device keeps for the simulator framework's device calls: the hardware
// keyboard, the interface style, the content size and increase contrast. Values are checked as the
// platform checks them, each call is journalled (the last 256, for tests), and style and size
// changes post the notifications apps follow.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

class TestControlService;

class DeviceSettings {
 public:
  static constexpr std::size_t kJournalLength = 256;
  static constexpr const char* kStyleNotification = "com.apple.UIKit.SystemUIServiceUserInterfaceStyleNotification";
  static constexpr const char* kContentSizeNotification = "ApplePreferredContentSizeCategoryChangedNotification";

  struct Values {
    bool hardwareKeyboard = true;
    // 1 light, 2 dark.
    std::int64_t interfaceStyle = 1;
    // 1 extra small ... 12; 4 large.
    std::int64_t contentSize = 4;
    bool increaseContrast = false;
  };

  // Posts a Darwin notification inside the device.
  using Post = std::function<void(const std::string& name)>;
  // Keeps the state number of a Darwin notification name.
  using SetState = std::function<void(const std::string& name, std::uint64_t state)>;

  // Set before the services start.
  void setPost(Post post) { post_ = std::move(post); }
  void setNotificationStates(SetState setState) { setState_ = std::move(setState); }

  // Each setter answers why it refused, or nothing when it took the value.
  std::optional<std::string> setHardwareKeyboard(bool enabled, std::uint64_t keyboardType);
  std::optional<std::string> setInterfaceStyle(std::int64_t style);
  std::optional<std::string> setContentSize(std::int64_t category);
  std::optional<std::string> setIncreaseContrast(bool enabled);
  std::optional<std::string> setNotificationState(const std::string& name, std::uint64_t state);
  // The readers are calls too: they are journalled.
  std::int64_t interfaceStyle();
  std::int64_t contentSize();
  // 1 off, 2 on.
  std::int64_t increaseContrastMode();

  Values values() const;
  // Called after any change, outside the lock (the screen redraws).
  void setOnChange(std::function<void()> onChange);

  // Answers a control request that is one of the device calls; false for any other request.
  bool answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);

  // Test control: `calls` (the journal as JSON lines: selector, arguments, result) and `calls-clear`.
  void registerCommands(TestControlService& testControl);

  // Journals one device call, the other device calls' too.
  void record(std::string selector, std::vector<std::string> arguments, std::string result);

 private:
  void changed();

  Post post_;
  SetState setState_;
  mutable vnbase::Mutex mutex_;
  Values values_;
  std::deque<std::string> journal_;
  std::function<void()> onChange_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
