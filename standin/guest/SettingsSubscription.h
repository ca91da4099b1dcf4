// The device's watched settings as they change: a subscription to the runtime's bootstrap
// service whose snapshots wait in a queue, with a descriptor that is readable while any wait.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::guest {

class SettingsSubscription {
 public:
  using Snapshot = std::map<std::string, bool>;

  // Subscribed, with the settings as they are now waiting; null and a reason when the device
  // does not answer.
  static std::unique_ptr<SettingsSubscription> open(std::string& reason);
  ~SettingsSubscription();
  SettingsSubscription(const SettingsSubscription&) = delete;
  SettingsSubscription& operator=(const SettingsSubscription&) = delete;

  int readyDescriptor() const { return wake_->readEnd.get(); }
  // The snapshots that came since the last call, oldest first.
  std::vector<Snapshot> take();
  // The device closed the subscription.
  bool ended();

 private:
  struct Shared {
    vnbase::Mutex mutex;
    std::vector<Snapshot> waiting VN_GUARDED_BY(mutex);
    bool ended VN_GUARDED_BY(mutex) = false;
  };
  SettingsSubscription(std::shared_ptr<vnp::posix::Pipe> wake, std::shared_ptr<Shared> shared,
                       std::shared_ptr<vnp::xpc::Connection> connection)
      : wake_(std::move(wake)), shared_(std::move(shared)), connection_(std::move(connection)) {}

  std::shared_ptr<vnp::posix::Pipe> wake_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<vnp::xpc::Connection> connection_;
};

}  // namespace vnsim::guest
