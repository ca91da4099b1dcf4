/*
 * Sends Indigo messages through one legacy client and tracks which of them SimulatorKit has
 * settled. A send raises the pending count on the serial queue and hands the message over; its
 * completion comes back on that queue, lowers the count and keeps the first error. When the count
 * reaches zero, the callers waiting in acknowledged() are resumed together, with that error if
 * there is one. The queue stands in for a lock, so code that touches the client, the waiters or
 * the stored failure has to run on it.
 */
#include "VnSimulatorControl/HID/SimulatorIndigoHIDClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnSimulatorControl/Frameworks/ObjCRuntimeClass.h"
#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHIDTransport.h"

namespace vn {

// Complete only in this file, so code elsewhere cannot call the public constructor that
// make_shared needs. Instances thus come from make() and are owned by a shared_ptr, as
// shared_from_this() requires.
struct SimulatorIndigoHIDClient::Token {};

SimulatorIndigoHIDClient::SimulatorIndigoHIDClient(const Token&,
                                                   std::shared_ptr<vnp::sk::SimDeviceLegacyHIDClient> client,
                                                   double acknowledgementTimeout)
    : queue_("com.quorvel.vnsimulatorcontrol.hid"),
      acknowledgementTimeout_(acknowledgementTimeout),
      client_(std::move(client)) {}

std::shared_ptr<SimulatorIndigoHIDClient> SimulatorIndigoHIDClient::make(
    std::shared_ptr<vnp::sk::SimDeviceLegacyHIDClient> client, double acknowledgementTimeout) {
  return std::make_shared<SimulatorIndigoHIDClient>(Token{}, std::move(client), acknowledgementTimeout);
}

std::shared_ptr<SimulatorIndigoHIDClient> SimulatorIndigoHIDClient::create(
    const std::shared_ptr<vnp::cs::SimDevice>& device) {
  const std::string className = SimulatorIndigoHIDTransport::kLegacyClientClass;
  SimulatorControlFrameworkLoader::xcodeFrameworks()->loadPrivateFrameworks(nullptr);
  auto cls = ObjCRuntimeClass::named(className);
  if (!cls) throw SimulatorHIDError(SimulatorHIDError::ClientClassUnavailable{className});
  vnp::fnd::ErrorRef initError;
  std::shared_ptr<vnp::objc::Object> made;
  try {
    made = cls->instantiate<vnp::sk::SimDeviceLegacyHIDClient>(
        [&](const std::shared_ptr<vnp::sk::SimDeviceLegacyHIDClient>& client) {
          return client->initWithDevice(device, &initError);
        });
  } catch (const ObjCRuntimeClassError&) {
    // The initialiser's own error is preferred as the cause, being more specific; without one, the
    // runtime class error being handled is passed on.
    throw SimulatorHIDError(SimulatorHIDError::ClientCreationFailed{
        className, initError ? std::make_exception_ptr(*initError) : std::current_exception()});
  }
  auto client = std::dynamic_pointer_cast<vnp::sk::SimDeviceLegacyHIDClient>(made);
  if (!client) {
    throw SimulatorHIDError(SimulatorHIDError::ClientCreationFailed{
        className,
        std::make_exception_ptr(ObjCRuntimeClassError(ObjCRuntimeClassError::InitializerReturnedNil{className}))});
  }
  return make(std::move(client));
}

// The coroutine is static and takes the owner by value, so its frame keeps the client alive while
// suspended; a member coroutine would hold only a bare this.
Task<void> SimulatorIndigoHIDClient::send(Bytes message) { return sendOn(shared_from_this(), std::move(message)); }

Task<void> SimulatorIndigoHIDClient::sendOn(Self self, Bytes message) {
  co_await perform(Strand(self->queue_), [self, message = std::move(message)] {
    if (!self->client_) throw SimulatorHIDError(SimulatorHIDError::ClientDisposed{});
    // At least one byte is requested because malloc(0) may return null, which would be mistaken
    // for running out of memory.
    void* buffer = std::malloc(std::max<std::size_t>(message.size(), 1));
    if (!buffer) {
      std::fprintf(stderr, "Failed to allocate %zu bytes for an Indigo message\n", message.size());
      std::abort();
    }
    std::memcpy(buffer, message.data(), message.size());
    // Counted before the hand-over, so a completion cannot lower the count before its message was
    // added.
    ++self->pending_;
    // Each message settles once, however often SimulatorKit calls its completion.
    auto settled = std::make_shared<bool>(false);
    // An outstanding completion does not keep this object alive; one that arrives after its
    // destruction does nothing.
    std::weak_ptr<SimulatorIndigoHIDClient> weak = self;
    vnp::fnd::ErrorRef raised;
    const bool sent = VnObjCExceptionGuard::tryBlock(
        [&] {
          self->client_->sendWithMessage(buffer, true, self->queue_, [weak, settled](vnp::fnd::ErrorRef error) {
            if (*settled) return;
            *settled = true;
            if (auto client = weak.lock()) client->settle(error);
          });
        },
        &raised);
    // A raised exception takes the message back out of the count, and settled makes a late
    // completion for it harmless. No waiter needs waking here: waiters stay listed only while
    // something else is pending, so the count returns to a value above zero if there are any.
    if (!sent) {
      *settled = true;
      --self->pending_;
      throw vnp::fnd::Error(*raised);
    }
  });
}

void SimulatorIndigoHIDClient::settle(const vnp::fnd::ErrorRef& error) {
  // Later errors are dropped. With three messages out and the second and third to settle failing,
  // waiters resume at the third with the second's error.
  if (error && !firstDeliveryFailure_) firstDeliveryFailure_ = std::make_exception_ptr(*error);
  if (--pending_ <= 0) {
    pending_ = 0;
    resumeWaiters();
  }
}

void SimulatorIndigoHIDClient::resumeWaiters() {
  // Leaving early keeps a stored failure for the next acknowledged() call. Otherwise an error that
  // arrived while nobody was waiting would be lost.
  if (waiters_.empty()) return;
  // The failure is cleared as it is handed out: every waiter of this round gets it, and the next
  // round starts without it.
  std::exception_ptr failure = std::exchange(firstDeliveryFailure_, nullptr);
  auto waiters = std::exchange(waiters_, {});
  for (const auto& waiter : waiters) {
    if (failure) {
      waiter->fail(failure);
    } else {
      waiter->happen();
    }
  }
}

Task<void> SimulatorIndigoHIDClient::acknowledged() { return acknowledgedOn(shared_from_this()); }

Task<void> SimulatorIndigoHIDClient::acknowledgedOn(Self self) {
  auto waiter = std::make_shared<AsyncEvent<>>();
  co_await perform(Strand(self->queue_), [self, waiter] {
    // Adding the waiter and testing the count in one queue block leaves no gap for a last
    // completion to slip through. With nothing pending it resumes at once, failing if an earlier
    // delivery error is still stored.
    self->waiters_.push_back(waiter);
    if (self->pending_ == 0) self->resumeWaiters();
  });
  std::exception_ptr failure;
  try {
    co_await withTimeout<void>(
        self->acknowledgementTimeout_,
        [self] {
          // Runs outside the queue block, which is why the pending count is atomic. A time-out
          // does not reset that count, so a later call still waits for the same messages.
          return std::make_exception_ptr(SimulatorHIDError(
              SimulatorHIDError::IndigoAcknowledgementTimedOut{self->pending_, self->acknowledgementTimeout_}));
        },
        waiter->wait());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A waiter that gave up leaves the list.
  self->queue_.async([self, waiter] { std::erase(self->waiters_, waiter); });
  std::rethrow_exception(failure);
}

void SimulatorIndigoHIDClient::dispose() {
  // Queued behind blocks already submitted, so those still find the client. Pending counts and
  // waiters are left as they are.
  queue_.async([self = shared_from_this()] { self->client_.reset(); });
}

}  // namespace vn
