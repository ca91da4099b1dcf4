/*
 * Runs a coroutine pipeline that turns the guest's answers into settings events. events() spawns
 * pipeline(), which awaits the source for a stream of answers, maps each one through event() and
 * pushes the result into the consumer's stream. Error answers and thrown failures both go through
 * an availability() overload, which sorts them into unsupported, notReady or failed, and either
 * one ends the stream. Cancellation is checked after the awaits and before an event is yielded, so
 * a cancelled pipeline finishes without a word.
 */
#include "VnSimulatorControl/SimulatorFrameworkBridge/SimulatorSettingsPublisher.h"

#include <memory>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

namespace vn {

namespace {

using Events = BufferedStream<SimulatorSettingsEvent>::Continuation;

// Text is what availability() takes, and it parses the kind back from it. A failure without a kind
// stays absent and ends up as failed.
std::optional<std::string> kindText(const BridgeAXFailure& failure) {
  if (!failure.kind) return std::nullopt;
  return std::string(rawValue(*failure.kind));
}

// A name missing from the map throws and so ends the whole stream, while a setting that is present
// but failed only makes its own reading unavailable; the snapshot still goes out with the others.
SimulatorSettingsReading reading(const std::map<std::string, BridgeAXOutcome<BridgeAXSettingResponse>>& settings,
                                 const std::string& name) {
  const auto found = settings.find(name);
  if (found == settings.end()) {
    throw AXBridgeError(AXBridgeError::GuestFailure{"simulator settings response omitted an observed setting"});
  }
  if (const auto* failure = found->second.get<1>()) {
    return SimulatorSettingsReading::unavailable(
        SimulatorSettingsPublisher::availability(kindText(*failure), failure->message.value_or("Setting read failed")));
  }
  return SimulatorSettingsReading::available(found->second.get<0>()->enabled);
}

// Whether the running task has been cancelled: once it has, every await throws.
Task<bool> cancelled() {
  bool result = false;
  try {
    // The throw is turned into a value here so that callers can decide what to send without a try
    // block of their own.
    co_await checkCancellation();
  } catch (...) {
    result = true;
  }
  co_return result;
}

// A newer state replaces a snapshot the consumer has not taken yet; a final event takes a place of
// its own, so the consumer still learns the last state before hearing of the end.
void sendSnapshot(const Events& events, const SimulatorSettingsEvent& snapshot) {
  // The callback overwrites the buffered event only if that is a snapshot too; for any other event
  // it returns false and leaves it untouched.
  events.yieldMerging(snapshot, [&snapshot](SimulatorSettingsEvent& newest) {
    if (!std::holds_alternative<SimulatorSettingsEvent::Snapshot>(newest.value)) return false;
    newest = snapshot;
    return true;
  });
}

// Ends the stream with the failure's unavailable event, or silently once cancelled.
Task<void> finishWith(Events events, std::exception_ptr failure) {
  // The failure may be a cancellation itself, or an ordinary error that surfaced while the task
  // was being cancelled; both must stay silent, hence the two tests.
  const bool stop = isCancellation(failure) || co_await cancelled();
  if (!stop) events.yield(SimulatorSettingsEvent::unavailable(SimulatorSettingsPublisher::availability(failure)));
  events.finish();
}

Task<void> pipeline(SimulatorSettingsPublisher::Source source, Events events) {
  // Failures are stored rather than handled in the catch blocks, because C++ does not allow
  // co_await inside a handler and finishWith() has to be awaited.
  std::exception_ptr failure;
  std::optional<BufferedStream<BridgeAXAnswer>> answers;
  try {
    answers.emplace(co_await source());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await finishWith(events, failure);
    co_return;
  }
  // Empty until the first snapshot, so that one never compares equal and is always sent.
  std::optional<SimulatorSettingsSnapshot> last;
  for (;;) {
    std::optional<BridgeAXAnswer> answer;
    std::optional<SimulatorSettingsEvent> event;
    try {
      answer = co_await answers->next();
      // Mapping sits in the same try as reading, so a malformed answer ends the stream just as a
      // failed read does.
      if (answer) event = SimulatorSettingsPublisher::event(*answer);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) break;
    if (!answer) {
      // No answer means that the source's stream is over. If this task was cancelled by then, the
      // end is not reported as sourceEnded.
      const bool stop = co_await cancelled();
      if (!stop) events.yield(SimulatorSettingsEvent::sourceEnded());
      events.finish();
      co_return;
    }
    const bool stop = co_await cancelled();
    // Leaves with no failure stored; the call after the loop then passes a cancellation error,
    // which finishes the stream silently.
    if (stop) break;
    // An answer about a setting not watched here is skipped and does not end the stream.
    if (!event) continue;
    if (const auto* snapshot = std::get_if<SimulatorSettingsEvent::Snapshot>(&event->value)) {
      // Compares with the previous snapshot only: answers A, A, B, A send A, B, A.
      if (last == snapshot->snapshot) continue;
      last = snapshot->snapshot;
      sendSnapshot(events, *event);
      continue;
    }
    // Only an unavailable event gets this far, since event() makes nothing but snapshots and
    // unavailable events. It is final, so the stream is finished right after it.
    events.yield(std::move(*event));
    events.finish();
    co_return;
  }
  co_await finishWith(events, failure ? failure : cancellationError());
}

}  // namespace

BufferedStream<SimulatorSettingsEvent> SimulatorSettingsPublisher::events() const {
  // Room for the newest snapshot and the final event.
  BufferedStream<SimulatorSettingsEvent> stream(StreamBuffering::bufferingNewest(2));
  // The pipeline takes the source and the continuation by value, so it keeps its own copies and
  // does not rely on the publisher outliving it. The handle is shared so that the termination
  // callback can hold on to it.
  auto task = std::make_shared<TaskHandle<void>>(spawn(Strand(), pipeline(source_, stream.continuation())));
  stream.setOnTermination([task](auto termination) {
    // Other terminations need no cancel: the pipeline calls finish() only as its last step.
    if (termination == BufferedStream<SimulatorSettingsEvent>::Termination::cancelled) task->cancel();
  });
  return stream;
}

std::optional<SimulatorSettingsEvent> SimulatorSettingsPublisher::event(const BridgeAXAnswer& answer) {
  const auto outcome = AXBridgeResponse::outcome<BridgeAXSettingSnapshot>(answer, "simulator settings");
  if (const auto* failure = outcome.get<1>()) {
    return SimulatorSettingsEvent::unavailable(
        availability(kindText(*failure), failure->message.value_or("the guest reported no detail")));
  }
  const BridgeAXSettingSnapshot& snapshot = *outcome.get<0>();
  if (snapshot.setting.empty()) {
    throw AXBridgeError(AXBridgeError::GuestFailure{"simulator settings response was not a settings snapshot"});
  }
  // This comes before the check of enabled, so a snapshot of an unwatched setting is ignored even
  // when it carries no value.
  if (snapshot.setting != "reduce-motion" && snapshot.setting != "state-settings") return std::nullopt;
  // Both branches below dereference enabled, so its absence must be ruled out first.
  if (!snapshot.enabled) {
    throw AXBridgeError(AXBridgeError::GuestFailure{"simulator settings response was not a Reduce Motion snapshot"});
  }
  // This form carries one value only. With enabled true it gives reduceMotionEnabled true and
  // three unsupported readings, such as "Source does not publish Button Shapes", so consumers get
  // the same snapshot shape either way.
  if (snapshot.setting == "reduce-motion") {
    auto unpublished = [](const char* name) {
      return SimulatorSettingsReading::unavailable(
          SimulatorSettingsAvailability::unsupported(std::string("Source does not publish ") + name));
    };
    return SimulatorSettingsEvent::snapshot({*snapshot.enabled, unpublished("Reduce Transparency"),
                                             unpublished("Button Shapes"), unpublished("Increase Contrast")});
  }
  // A braced list reads its elements in order: the first missing setting is the one reported.
  return SimulatorSettingsEvent::snapshot({*snapshot.enabled, reading(snapshot.otherSettings, "reduce-transparency"),
                                           reading(snapshot.otherSettings, "button-shapes"),
                                           reading(snapshot.otherSettings, "increase-contrast")});
}

SimulatorSettingsAvailability SimulatorSettingsPublisher::availability(const std::optional<std::string>& errorKind,
                                                                       std::string message) {
  using Kind = BridgeAXWire::ErrorKind;
  // Without a kind this stays empty, equals none of the kinds tested below, and the result is
  // failed.
  const auto kind = errorKind ? fromRawValue<Kind>(*errorKind) : std::nullopt;
  if (kind == Kind::capabilityUnavailable || kind == Kind::badRequest) {
    return SimulatorSettingsAvailability::unsupported(std::move(message));
  }
  if (kind == Kind::applicationUnavailable || kind == Kind::applicationNotResponding ||
      kind == Kind::frontmostUnresolved) {
    return SimulatorSettingsAvailability::notReady(std::move(message));
  }
  return SimulatorSettingsAvailability::failed(std::move(message));
}

SimulatorSettingsAvailability SimulatorSettingsPublisher::availability(const std::exception_ptr& error) {
  const std::string description = errorText(error);
  // The error's own classification goes first; the bridge error test below is reached only when
  // that says failed. Kept in a local because the pointer taken next points into it.
  const auto kind = SimulatorFailureKind::of(error);
  if (const auto* unsupported = std::get_if<SimulatorFailureKind::Unsupported>(&kind.value())) {
    return SimulatorSettingsAvailability::unsupported(unsupported->capability);
  }
  if (std::holds_alternative<SimulatorFailureKind::NotReady>(kind.value())) {
    return SimulatorSettingsAvailability::notReady(description);
  }
  try {
    // Rethrowing is the way to get at the concrete type behind an exception_ptr, and it requires a
    // non-null one. Bridge errors other than BridgeUnavailable leave the handler and reach the
    // failed result at the end.
    std::rethrow_exception(error);
  } catch (const AXBridgeError& bridge) {
    if (std::holds_alternative<AXBridgeError::BridgeUnavailable>(bridge.value())) {
      return SimulatorSettingsAvailability::unsupported(description);
    }
  } catch (...) {
  }
  return SimulatorSettingsAvailability::failed(description);
}

}  // namespace vn
