// One CoreDevice action over its own XPC channel, read once or followed as a stream of pushed
// messages, with a time limit on the answer or on the first pushed message.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Deadline.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"

namespace vn {

// A failure of a channel request as CoreDevice reports it; cancellation passes unchanged.
std::exception_ptr coreDeviceRequestFailure(std::exception_ptr error);

// The reply a subscriber sends for each pushed message that admits one.
vnp::xpc::ObjectRef coreDevicePushAcknowledgement(const vnp::xpc::ObjectRef& message);

template <class T>
class CoreDeviceSession : public std::enable_shared_from_this<CoreDeviceSession<T>> {
 public:
  using Decode = std::function<T(const vnp::xpc::ObjectRef&)>;
  using Element = std::function<std::optional<T>(const vnp::xpc::ObjectRef&)>;

  static std::shared_ptr<CoreDeviceSession> create(std::shared_ptr<SimulatorXPCChannel> channel, double timeout) {
    return std::shared_ptr<CoreDeviceSession>(new CoreDeviceSession(std::move(channel), timeout));
  }

  const std::shared_ptr<SimulatorXPCChannel>& channel() const { return channel_; }
  const vnp::dispatch::Queue& queue() const { return channel_->queue(); }
  double timeout() const { return timeout_; }

  // Sends the request, decodes the first answer within the time limit, and cancels the channel
  // whatever happens. A session serves one read or one subscribe.
  Task<T> read(vnp::xpc::ObjectRef request, Decode decode) {
    return readOn(channel_, timeout_, std::move(request), std::move(decode));
  }

  // Pushed messages turned into elements until the service's reply ends the stream. The time
  // limit covers only the wait for the first pushed message. The stream keeps the session alive,
  // so a caller may hold the stream alone; dropping the stream cancels the channel.
  BufferedStream<T> subscribe(vnp::xpc::ObjectRef request, StreamBuffering buffering, Element element) {
    BufferedStream<T> stream(buffering);
    stream.setOnTermination([channel = channel_](auto) { channel->cancel(); });
    stream.retain(this->shared_from_this());
    auto continuation = stream.continuation();
    std::weak_ptr<CoreDeviceSession> weak = this->weak_from_this();
    queue().async([weak, request, element, continuation] {
      auto self = weak.lock();
      if (!self) return;
      self->channel_->activate([weak, element, continuation](const SimulatorXPCEvent& event) {
        if (auto session = weak.lock()) session->handleSubscriptionEvent(event, element, continuation);
      });
      self->channel_->request(request, [weak, continuation](SimulatorXPCChannel::ReplyResult result) {
        if (auto session = weak.lock()) session->handleSubscriptionReply(std::move(result), continuation);
      });
      self->firstMessageDeadline_.emplace(self->queue().executor(), self->timeout_, [weak, continuation] {
        auto session = weak.lock();
        if (!session || session->finished_) return;
        session->finished_ = true;
        continuation.finish(std::make_exception_ptr(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{})));
      });
    });
    return stream;
  }

 private:
  using Continuation = typename BufferedStream<T>::Continuation;

  CoreDeviceSession(std::shared_ptr<SimulatorXPCChannel> channel, double timeout)
      : channel_(std::move(channel)), timeout_(timeout) {}

  // On the queue.
  void handleSubscriptionEvent(const SimulatorXPCEvent& event, const Element& element,
                               const Continuation& continuation) {
    if (finished_) return;
    firstMessageDeadline_.reset();
    if (event.kind != SimulatorXPCEvent::Kind::message) {
      finished_ = true;
      continuation.finish(std::make_exception_ptr(SimulatorCoreDeviceError(
          SimulatorCoreDeviceError::Unavailable{"Connection closed before the stream completed"})));
      return;
    }
    std::optional<T> value;
    try {
      value = element(event.object);
    } catch (...) {
      finished_ = true;
      continuation.finish(std::current_exception());
      return;
    }
    if (value) continuation.yield(std::move(*value));
    if (auto acknowledgement = coreDevicePushAcknowledgement(event.object)) {
      try {
        channel_->send(acknowledgement);
      } catch (const SimulatorXPCError&) {
        // The channel closed under us; its closing event ends the stream.
      }
    }
  }

  // On the queue.
  void handleSubscriptionReply(SimulatorXPCChannel::ReplyResult result, const Continuation& continuation) {
    if (finished_) return;
    finished_ = true;
    firstMessageDeadline_.reset();
    if (auto* failure = std::get_if<SimulatorXPCError>(&result)) {
      continuation.finish(coreDeviceRequestFailure(std::make_exception_ptr(*failure)));
      return;
    }
    try {
      SimulatorCoreDevice::decode<CoreDeviceReply::Envelope<CoreDeviceReply::CoreDeviceEmptyOutput>>(
          std::get<vnp::xpc::ObjectRef>(result));
    } catch (...) {
      continuation.finish(std::current_exception());
      return;
    }
    continuation.finish();
  }

  static Task<T> readOn(std::shared_ptr<SimulatorXPCChannel> channel, double timeout, vnp::xpc::ObjectRef request,
                        Decode decode) {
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
  // Touched only on the queue. The deadline limits the wait for the first pushed message.
  bool finished_ = false;
  std::optional<Deadline> firstMessageDeadline_;
};

}  // namespace vn
