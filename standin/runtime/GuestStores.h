// What a booted device keeps for the guest's notification, privacy and health commands: the
// notification settings and delivered notifications of each application, privacy grants
// (service × application) and health grants. The push and privacy device calls change them too
// (each journalled with the other device calls). Only the runtime writes them: each store is a
// JSON file under data/.vnsim/guest/, read back at the next boot and shown in the dump.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

class TestControlService;

class GuestStores {
 public:
  // The guest's privacy services; the device call takes the platform's own names as well.
  static const std::vector<std::string>& privacyServices();
  // Every health type the device knows; an empty request means all of them.
  static const std::vector<std::string>& healthTypes();

  // Journals one device call: selector, arguments and result.
  using Record = std::function<void(std::string selector, std::vector<std::string> arguments, std::string result)>;

  GuestStores(std::string dataPath, Record record);

  // The control requests "sendPushNotification", "setPrivacyAccess" and "resetPrivacyAccess";
  // false for any other.
  bool answerDeviceCall(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  // The bootstrap request "guest-store" (store, action, bundleID, names); its reply's value is
  // the answer as JSON text. False for any other request.
  bool answerGuest(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  // The dump's "guestStores" section.
  void registerCommands(TestControlService& testControl);

  // Each answers the JSON text of its outcome, or why it refused.
  struct Outcome {
    std::optional<std::string> refusal;
    nlohmann::json answer;
  };
  Outcome notifications(const std::string& action, const std::string& bundleID);
  Outcome privacy(const std::string& action, const std::string& bundleID, const std::vector<std::string>& services);
  Outcome health(const std::string& action, const std::string& bundleID, const std::vector<std::string>& types);
  std::optional<std::string> push(const std::string& bundleID, const std::string& payload);

 private:
  void save(const char* store, const nlohmann::json& value);

  const std::string directory_;
  Record record_;
  vnbase::Mutex mutex_;
  nlohmann::json settings_ VN_GUARDED_BY(mutex_);
  nlohmann::json delivered_ VN_GUARDED_BY(mutex_);
  nlohmann::json privacy_ VN_GUARDED_BY(mutex_);
  nlohmann::json health_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
