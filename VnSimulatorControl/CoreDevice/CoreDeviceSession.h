// One CoreDevice action over its own XPC channel, with a time limit.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"

namespace vn {

// A failure of a channel request as CoreDevice reports it; cancellation passes unchanged.
std::exception_ptr coreDeviceRequestFailure(std::exception_ptr error);

template <class T>
class CoreDeviceSession {
 public:
  CoreDeviceSession(std::shared_ptr<SimulatorXPCChannel> channel, double timeout)
      : channel_(std::move(channel)), timeout_(timeout) {}

  const std::shared_ptr<SimulatorXPCChannel>& channel() const { return channel_; }
  double timeout() const { return timeout_; }

  // Sends the request, decodes the first answer within the time limit, and cancels the channel
  // whatever happens. A session is used for one read.
  Task<T> read(vnp::xpc::ObjectRef request, std::function<T(const vnp::xpc::ObjectRef&)> decode) {
    return readOn(channel_, timeout_, std::move(request), std::move(decode));
  }

 private:
  static Task<T> readOn(std::shared_ptr<SimulatorXPCChannel> channel, double timeout, vnp::xpc::ObjectRef request,
                        std::function<T(const vnp::xpc::ObjectRef&)> decode) {
    channel->activate([](const SimulatorXPCEvent&) {});
    vnp::xpc::ObjectRef reply;
    std::exception_ptr failure;
    try {
      reply = co_await channel->request(request, timeout);
    } catch (...) {
      failure = coreDeviceRequestFailure(std::current_exception());
    }
    if (failure) {
      channel->cancel();
      std::rethrow_exception(failure);
    }
    try {
      T value = decode(reply);
      channel->cancel();
      co_return value;
    } catch (...) {
      channel->cancel();
      throw;
    }
  }

  std::shared_ptr<SimulatorXPCChannel> channel_;
  double timeout_;
};

}  // namespace vn
