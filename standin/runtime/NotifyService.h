// The device's Darwin notification centre: each connection to the notify endpoint registers one
// name (the reply completes the registration) and hears every later post of it; a registration
// ends with its connection.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/TestControlService.h"
#include "standin/runtime/XPCServer.h"
#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

class NotifyService final : public RuntimeService {
 public:
  NotifyService(std::string address, vnp::dispatch::Queue queue);

  std::string name() const override { return "notify centre"; }
  bool start(std::string* error) override { return server_.start(error); }
  void stop() override { server_.stop(); }

  // Sends the notification to every registration of the name.
  void post(const std::string& name);
  // The live registrations of the name.
  std::size_t observers(const std::string& name) const;
  // The state number of a name, 0 until one is set.
  void setState(const std::string& name, std::uint64_t state);
  std::uint64_t state(const std::string& name) const;
  // Test control: `post <name>`, `observers <name>` (the count of live registrations) and
  // `state <name>`.
  void registerCommands(TestControlService& testControl);

 private:
  struct Registration {
    std::string name;
    std::weak_ptr<vnp::xpc::Connection> connection;
  };
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  void closed(vnp::xpc::Connection& connection);

  mutable vnbase::Mutex mutex_;
  std::map<const vnp::xpc::Connection*, Registration> registrations_ VN_GUARDED_BY(mutex_);
  std::map<std::string, std::uint64_t> states_ VN_GUARDED_BY(mutex_);
  XPCServer server_;
};

}  // namespace vnsim::runtime
