/*
 * Opens an XPC channel to a named HID service, keeps it only if the service answers a probe, then
 * carries one-way messages over it. Connecting builds a fresh channel per attempt, activates it
 * and probes it before the connection is handed out. A message is counted as sent once the channel
 * reports it written, and a flush compares that count with the part already given time to decide
 * whether to pause. The counters and the invalidation reason are shared between the channel's
 * event handler and the callers, so they are touched only under lock_.
 */
#include "VnSimulatorControl/HID/SimulatorDTUHIDConnection.h"

#include <algorithm>

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

// A new channel to the service, one queue per channel.
std::shared_ptr<SimulatorXPCChannel> channelConnecting(const SimulatorXPCConnector& connector,
                                                       const std::string& serviceName,
                                                       const std::optional<vnp::dispatch::Queue>& queueTarget) {
  std::shared_ptr<vnp::xpc::Connection> connection;
  try {
    connection = connector.connect(serviceName);
  } catch (const SimulatorXPCConnectionError& error) {
    // Translated here because the boot wait below and isFinal both sort failures by their
    // SimulatorHIDError case.
    throw SimulatorHIDError::fromDTUHIDConnection(error);
  }
  const std::string label = "com.quorvel.VnSimulatorControl.dtuhid";
  return SimulatorXPCChannel::create(
      std::move(connection), queueTarget ? vnp::dispatch::Queue(label, *queueTarget) : vnp::dispatch::Queue(label));
}

// As channelConnecting, but a simulator still booting is waited for once and tried again.
Task<std::shared_ptr<SimulatorXPCChannel>> channelAfterBoot(SimulatorXPCConnector connector, std::string serviceName,
                                                            std::optional<vnp::dispatch::Queue> queueTarget) {
  try {
    co_return channelConnecting(connector, serviceName, queueTarget);
  } catch (const SimulatorHIDError& error) {
    const auto* notBooted = std::get_if<SimulatorHIDError::DTUHIDSimulatorNotBooted>(&error.value());
    if (!notBooted || notBooted->state != TargetState::booting) throw;
  }
  // C++ forbids co_await inside a catch handler, so the wait stands after it; only a booting
  // simulator falls through to here. A second failure below goes to the caller unfiltered.
  co_await connector.bootFinished();
  co_return channelConnecting(connector, serviceName, queueTarget);
}

// The failures no further attempt can mend.
bool isFinal(const SimulatorHIDError& error) {
  // Not booted counts as final because channelAfterBoot has already waited for a simulator that
  // was booting.
  return error.is<SimulatorHIDError::DTUHIDServiceNotVended>() ||
         error.is<SimulatorHIDError::DTUHIDSimulatorNotBooted>() ||
         error.is<SimulatorHIDError::DTUHIDXPCSymbolsUnavailable>();
}

}  // namespace

// Defined only in this file, so the constructor can be public for std::make_shared while other
// files cannot build a Token to call it.
struct SimulatorDTUHIDConnection::Token {};

SimulatorDTUHIDConnection::SimulatorDTUHIDConnection(const Token&, std::shared_ptr<SimulatorXPCChannel> channel,
                                                     std::string serviceName, std::shared_ptr<const Clock> clock)
    : channel_(std::move(channel)), serviceName_(std::move(serviceName)), clock_(std::move(clock)) {}

std::shared_ptr<SimulatorDTUHIDConnection> SimulatorDTUHIDConnection::create(
    std::shared_ptr<SimulatorXPCChannel> channel, std::string serviceName, std::shared_ptr<const Clock> clock) {
  auto connection =
      std::make_shared<SimulatorDTUHIDConnection>(Token{}, std::move(channel), serviceName, std::move(clock));
  // Activated after construction because the handler needs a weak_ptr to a finished object. The
  // capture is weak because the connection owns the channel, and a strong one could keep both
  // alive in a cycle.
  connection->channel_->activate([serviceName, weak = std::weak_ptr(connection)](const SimulatorXPCEvent& event) {
    if (event.kind == SimulatorXPCEvent::Kind::interrupted) {
      ControlCoreGlobalConfiguration::defaultLogger()->log("dtuhidd connection (" + serviceName + ") was interrupted");
    }
    // The plain end says nothing more than that the connection went.
    auto error = vnp::xpc::as<vnp::xpc::Error>(event.object);
    // Interruptions and plain ends leave invalidatedBecause_ empty; only an invalidation with an
    // error of its own gets past here.
    if (event.kind != SimulatorXPCEvent::Kind::invalidated || !error || error == vnp::xpc::Error::connectionInvalid()) {
      return;
    }
    auto self = weak.lock();
    if (error->description() && self) {
      vnbase::MutexLock guard(self->lock_);
      self->invalidatedBecause_ = *error->description();
    }
  });
  return connection;
}

Task<std::shared_ptr<SimulatorDTUHIDConnection>> SimulatorDTUHIDConnection::connect(
    SimulatorXPCConnector connector, std::string serviceName, std::shared_ptr<const Clock> clock,
    std::optional<vnp::dispatch::Queue> queueTarget) {
  Logger logger = ControlCoreGlobalConfiguration::defaultLogger();
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto channel = co_await channelAfterBoot(connector, serviceName, queueTarget);
      auto connection = create(channel, serviceName, clock);
      std::exception_ptr probeFailure;
      try {
        co_await connection->confirmLiveness();
      } catch (...) {
        probeFailure = std::current_exception();
      }
      if (!probeFailure) co_return connection;
      // The failed attempt's channel is cancelled before the next attempt opens another. The
      // rethrow then lands in the handlers below, so probe failures are sorted like connect
      // failures.
      channel->cancel();
      std::rethrow_exception(probeFailure);
    } catch (const SimulatorHIDError& error) {
      if (isFinal(error)) throw;
      failure = std::current_exception();
    } catch (...) {
      // Cancellation must leave the loop at once; kept as a failure, it would be logged and
      // retried.
      if (isCancellation(std::current_exception())) throw;
      failure = std::current_exception();
    }
    logger->log("dtuhidd did not answer the liveness probe (attempt " + std::to_string(attempt) + " of " +
                std::to_string(DTUHIDTiming::connectAttempts) + "): " + printedForm(failure));
    // Checked before the sleep, so five failed attempts contain four pauses, 16 s in all, and the
    // error carries the last failure.
    if (attempt == DTUHIDTiming::connectAttempts) {
      throw SimulatorHIDError(SimulatorHIDError::DTUHIDUnresponsive{DTUHIDTiming::connectAttempts, failure});
    }
    co_await clock->sleep(DTUHIDTiming::betweenAttempts);
  }
}

std::string SimulatorDTUHIDConnection::invalidatedBecause() const {
  vnbase::MutexLock guard(lock_);
  return invalidatedBecause_;
}

SimulatorDTUHIDConnection::Generations SimulatorDTUHIDConnection::generations() const {
  vnbase::MutexLock guard(lock_);
  return generations_;
}

// An ordinary function, not a coroutine, so the errors thrown here reach the caller before there
// is a Task to await.
Task<void> SimulatorDTUHIDConnection::send(const vnp::xpc::ObjectRef& message) {
  if (channel_->lifecycle() == SimulatorXPCChannel::Lifecycle::invalidated) {
    throw SimulatorHIDError(SimulatorHIDError::DTUHIDConnectionInvalidated{serviceName_, invalidatedBecause()});
  }
  try {
    return countWhenWritten(shared_from_this(), channel_->sendAwaitingWrite(message));
  } catch (const SimulatorXPCError& error) {
    // The channel can be invalidated between the check above and the send, so both paths end in
    // the same error.
    if (std::holds_alternative<SimulatorXPCError::Invalidated>(error.value())) {
      throw SimulatorHIDError(SimulatorHIDError::DTUHIDConnectionInvalidated{serviceName_, invalidatedBecause()});
    }
    throw;
  }
}

// Static with self by value, so the coroutine frame keeps the connection alive while suspended. A
// false result means the message was not written, and the lifecycle then tells a lost channel from
// a message withdrawn at the send limit.
Task<void> SimulatorDTUHIDConnection::countWhenWritten(std::shared_ptr<SimulatorDTUHIDConnection> self,
                                                       Task<bool> written) {
  if (!co_await std::move(written)) {
    if (self->channel_->lifecycle() == SimulatorXPCChannel::Lifecycle::invalidated) {
      throw SimulatorHIDError(
          SimulatorHIDError::DTUHIDConnectionInvalidated{self->serviceName_, self->invalidatedBecause()});
    }
    const double seconds = std::chrono::duration<double>(vnp::xpc::sendLimit()).count();
    throw SimulatorHIDError(SimulatorHIDError::DTUHIDWriteWithdrawn{self->serviceName_, seconds});
  }
  // Locked only after the last co_await, so the mutex is not held across a suspension.
  vnbase::MutexLock guard(self->lock_);
  ++self->generations_.sent;
}

Task<void> SimulatorDTUHIDConnection::confirmLiveness() { return confirmLivenessOf(shared_from_this()); }

Task<void> SimulatorDTUHIDConnection::confirmLivenessOf(std::shared_ptr<SimulatorDTUHIDConnection> self) {
  const DTUHIDMessage<IndigoKeyboardButtonEvent> probe{"IndigoKeyboardButtonEvent", true, self->serviceName_,
                                                       IndigoKeyboardButtonEvent{0, HIDButtonState::up}};
  // The request goes straight to the channel and not through send, so the probe is not counted: a
  // flush right after connecting sees 0 and 0 and returns without a pause.
  auto message = XPCEncoder().encode(probe);
  // The answer's content says nothing more than that it came.
  co_await self->channel_->request(message, DTUHIDTiming::livenessTimeout);
  co_await self->clock_->sleep(DTUHIDTiming::afterProbe);
}

Task<void> SimulatorDTUHIDConnection::flush() { return flushOf(shared_from_this()); }

// Covers only writes counted before it began. With sent 7 and drained 5 it pauses; if sent reaches
// 9 meanwhile, drained still becomes 7, so the next flush pauses for the other two. A cancelled
// pause leaves drained as it was.
Task<void> SimulatorDTUHIDConnection::flushOf(std::shared_ptr<SimulatorDTUHIDConnection> self) {
  std::int64_t snapshot = 0;
  std::int64_t drained = 0;
  {
    vnbase::MutexLock guard(self->lock_);
    snapshot = self->generations_.sent;
  }
  {
    vnbase::MutexLock guard(self->lock_);
    drained = self->generations_.drained;
  }
  if (drained >= snapshot) co_return;
  co_await self->clock_->sleep(DTUHIDTiming::flushPause);
  vnbase::MutexLock guard(self->lock_);
  // Flushes can overlap: if one with snapshot 9 ends before one with snapshot 7, the maximum keeps
  // drained from falling back to 7.
  self->generations_.drained = std::max(self->generations_.drained, snapshot);
}

}  // namespace vn
