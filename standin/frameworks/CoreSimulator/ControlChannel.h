// The control connection to one boot of a device's runtime: opened on first use, unusable once
// the runtime has gone (the device then needs a new one for its next boot).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::coresimulator {

class ControlChannel {
 public:
  // How long a device call waits for the runtime's answer.
  static constexpr std::chrono::seconds kReplyLimit{10};
  // Milliseconds that shorten the wait, for tests of a runtime that does not answer.
  static constexpr const char* kReplyLimitVariable = "VNSIM_REPLY_LIMIT_MS";

  // kReplyLimit, or less when the environment asks for less.
  static std::chrono::milliseconds replyLimit();

  explicit ControlChannel(const std::string& address);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // False once the runtime closed the connection.
  bool usable() const { return !closed_->load(); }

  // Sends the request and waits for the reply, at most `limit`. Null and an error when the
  // runtime did not answer.
  std::shared_ptr<vnp::xpc::Dictionary> request(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                                vnp::fnd::ErrorRef* error,
                                                std::chrono::milliseconds limit = replyLimit());

 private:
  std::string address_;
  // Replies land here; the calling thread waits for them, so they must not need its queue.
  vnp::dispatch::DedicatedQueue queue_{"com.quorvel.vnsim.CoreSimulator.control"};
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<vnp::xpc::Connection> connection_;
};

}  // namespace vnsim::coresimulator
