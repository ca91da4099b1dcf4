/*
 * Turns DTUHID messages into changes of the shared input state and entries in the journal. For the
 * digitizer and vendor features, reply and receive both lead to take, which decodes, handles the
 * barrier probe itself and hands other messages to the subclass's apply. apply finishes its checks
 * before it changes the device, so a refusal leaves the state as it was and take journals the
 * reason. The orientation feature stands apart: it decodes for itself and reads the state without
 * changing it.
 */
#include "standin/runtime/input/HIDFeatures.h"

#include "standin/runtime/input/VendorReport.h"
#include "vnbase/trace/HopTrace.h"

namespace vnsim::runtime {

namespace {

constexpr std::uint64_t kConsumerPage = 12;
constexpr const char* kOrientationPickerSource = "orientation-picker-control";

// Both ends are allowed, so 0 and 1 pass. A NaN coordinate is refused as well, because its
// comparisons are false.
bool inUnitRange(const JournalPoint& point) { return point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1; }

}  // namespace

JournalEntry DTUHIDFeature::entry(const DTUHIDMessage& message) const {
  JournalEntry entry;
  entry.transport = transport_;
  entry.messageType = message.messageType;
  return entry;
}

bool DTUHIDFeature::take(const vnp::xpc::Dictionary& message, bool expectsReply) {
  auto decoding = decodeDTUHIDMessage(message, identifier());
  std::string reason = decoding.reason;
  bool taken = false;
  if (decoding.message) {
    const DTUHIDMessage& decoded = *decoding.message;
    if (decoded.isBarrier) {
      // The liveness probe: a key-up of usage 0, sent with reply, changing nothing.
      const auto* key = std::get_if<KeyboardPayload>(&decoded.payload);
      if (!expectsReply) {
        reason = "a barrier message that expects no reply";
      } else if (!key || key->usageCode != 0 || key->down) {
        reason = "a barrier message other than the probe (a key-up of usage 0)";
      } else {
        JournalEntry probe = entry(decoded);
        probe.event = "probe";
        input_.journal.record(std::move(probe));
        taken = true;
      }
    } else {
      taken = apply(decoded, &reason);
    }
  }
  // The type comes from the decoding, since a message that could not be decoded has none to ask.
  if (!taken) input_.journal.reject(transport_, decoding.messageType, reason);
  return taken;
}

// The result of take is dropped: a refused message gets the same reply as an accepted one, and the
// refusal shows only in the journal.
std::shared_ptr<vnp::xpc::Dictionary> DTUHIDFeature::reply(const std::shared_ptr<vnp::xpc::Dictionary>& message) {
  take(*message, true);
  // Nobody reads the content of the reply.
  return vnp::xpc::Dictionary::createReply(message);
}

void DTUHIDFeature::receive(const std::shared_ptr<vnp::xpc::Dictionary>& message) { take(*message, false); }

// Looks only at the flag, not at the decoded message, so a barrier that take refuses gets the
// delay too. With the knob at 250, a message whose isBarrier is true waits 250 ms; a missing or
// false flag, or a knob of 0 or less, gives no wait.
std::chrono::milliseconds DTUHIDFeature::replyDelay(const vnp::xpc::Dictionary& message) const {
  const std::int64_t delay = input_.knobs.value(kProbeDelayKnob);
  if (delay <= 0 || message.getBool("isBarrier") != true) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(delay);
}

bool DigitizerFeature::apply(const DTUHIDMessage& message, std::string* reason) {
  JournalEntry record = entry(message);
  if (const auto* touch = std::get_if<DigitizerPayload>(&message.payload)) {
    // An unset panelFor would throw when called, so it is treated like a target that names no
    // display.
    auto panel = input().panelFor ? input().panelFor(touch->target) : std::nullopt;
    if (!panel) {
      *reason = "target " + std::to_string(touch->target) + " names no display";
      return false;
    }
    if (!inUnitRange(touch->pointOne) || (touch->pointTwo && !inUnitRange(*touch->pointTwo))) {
      *reason = "a point outside 0...1";
      return false;
    }
    // Scales by the panel's native, unrotated size: (0.5, 0.25) on a 1000 by 2000 panel becomes
    // (500, 500), and an x of 1 gives 1000.
    auto pixelOf = [&](const JournalPoint& point) {
      return JournalPoint{point.x * panel->widthPixels, point.y * panel->heightPixels};
    };
    const JournalPoint pixel = pixelOf(touch->pointOne);
    std::optional<JournalPoint> pixelTwo;
    if (touch->pointTwo) pixelTwo = pixelOf(*touch->pointTwo);
    const ContactPhase phase = touch->eventType == 0   ? ContactPhase::start
                               : touch->eventType == 1 ? ContactPhase::position
                                                       : ContactPhase::end;
    input().state.touch(phase, pixel, pixelTwo);
    vnbase::trace::traceHop(vnbase::trace::Hop::deviceTouched);
    record.event = digitizerEventName(touch->eventType);
    // The journal keeps the points as sent and the pixel of the first finger; the second finger's
    // pixel goes to the input state only.
    record.point = touch->pointOne;
    record.pointTwo = touch->pointTwo;
    record.pixel = pixel;
    record.target = touch->target;
    record.display = panel->display;
    record.edge = touch->edge;
  } else if (const auto* button = std::get_if<ButtonPayload>(&message.payload)) {
    // Usages without a button on the device are journalled only.
    if (button->usagePage == kConsumerPage) input().state.button(button->usageCode, button->down);
    record.usagePage = button->usagePage;
    record.usage = button->usageCode;
    record.state = buttonStateName(button->down);
  } else if (const auto* key = std::get_if<KeyboardPayload>(&message.payload)) {
    input().state.key(key->usageCode, key->down);
    record.usage = key->usageCode;
    record.state = buttonStateName(key->down);
  } else {
    *reason = message.messageType + " is not a message of the digitizer";
    return false;
  }
  input().journal.record(std::move(record));
  return true;
}

bool VendorDefinedFeature::apply(const DTUHIDMessage& message, std::string* reason) {
  const auto* event = std::get_if<VendorPayload>(&message.payload);
  if (!event) {
    *reason = message.messageType + " is not a message of the vendor-defined service";
    return false;
  }
  if (event->usagePage != 0xFF61 || event->usage != 0x5B || event->version != 0) {
    *reason = "not a virtual-machine control report (page 0xFF61, usage 0x5B, version 0)";
    return false;
  }
  auto report = readVendorReport(event->data, reason);
  if (!report) return false;
  // Stays empty for reports from other sources, which are journalled with their source and value
  // but turn nothing.
  std::optional<std::string> orientation;
  if (report->source == kOrientationPickerSource) {
    orientation = orientationOfPickerValue(report->value);
    if (report->type != "enum" || !orientation) {
      *reason = "an orientation picker report of type \"" + report->type + "\" with value \"" + report->value + "\"";
      return false;
    }
    // Goes through turnDevice rather than straight to the input state, so that a display model,
    // when there is one, turns with the device.
    input().turnDevice(*orientation);
  }
  JournalEntry record = entry(message);
  record.usagePage = event->usagePage;
  record.usage = event->usage;
  record.event = report->source;
  record.value = report->value;
  record.state = orientation;
  input().journal.record(std::move(record));
  return true;
}

std::shared_ptr<vnp::xpc::Dictionary> OrientationFeature::reply(const std::shared_ptr<vnp::xpc::Dictionary>& message) {
  auto answer = vnp::xpc::Dictionary::createReply(message);
  auto decoding = decodeDTUHIDMessage(*message, identifier());
  // A request flagged as a barrier is refused even if its payload fits; this feature has no probe.
  const bool isRequest = decoding.message && !decoding.message->isBarrier &&
                         std::holds_alternative<OrientationRequestPayload>(decoding.message->payload);
  if (!isRequest) {
    input_.journal.reject("orientation", decoding.messageType,
                          decoding.message ? "not an orientation request" : decoding.reason);
    return answer;
  }
  // One snapshot serves both the answer and the journal, so the two agree even if the device is
  // turned meanwhile.
  const std::string orientation = input_.state.snapshot().deviceOrientation;
  answer->set("currentDeviceOrientation", vnp::xpc::String::create(orientation));
  JournalEntry record;
  record.transport = "orientation";
  record.messageType = decoding.messageType;
  record.event = "read";
  record.state = orientation;
  input_.journal.record(std::move(record));
  return answer;
}

// Does not decode the message: without a reply there is nowhere to put the orientation, so even a
// well-formed request is refused.
void OrientationFeature::receive(const std::shared_ptr<vnp::xpc::Dictionary>& message) {
  input_.journal.reject("orientation", message->getString("messageType").value_or("?"),
                        "an orientation request that expects no reply");
}

}  // namespace vnsim::runtime
