/*
 * Turns snapshots of the display model into XPC reports and serves them as the output of one
 * action, as pushes to subscribers and as a list of HID services. Requests are matched strictly,
 * and one that does not fit is refused rather than answered in part. For the pushes, a model
 * change hops from the observer onto the queue, where one report is built and handed to the
 * subscribers. A subscriber that has not acknowledged its last push holds the newest report until
 * it does.
 */
#include "standin/runtime/display/DisplayFeatures.h"

#include <unistd.h>

#include <cstdio>

#include "vnp/fnd/UUID.h"

namespace vnsim::runtime {

namespace xpc = vnp::xpc;

namespace {

// The bounds are built from two of these, origin then size: a 1170 by 2532 display reports [[0,
// 0], [1170, 2532]].
xpc::ObjectRef pair(double a, double b) {
  auto array = xpc::Array::create();
  array->append(xpc::Double::create(a));
  array->append(xpc::Double::create(b));
  return array;
}

xpc::ObjectRef record(const ModelDisplay& display, DisplayReportStyle style) {
  auto r = xpc::Dictionary::create();
  r->set("uniqueId", xpc::String::create(display.identity));
  r->set("name", xpc::String::create(display.name));
  // The style picks the activity keys: displays gives active and backlightState, unknownActivity
  // gives backlightState alone, with "unknown" for an integrated display.
  if (style == DisplayReportStyle::displays) r->set("active", xpc::Bool::create(display.active));
  if (style == DisplayReportStyle::displays) r->set("backlightState", xpc::String::create(display.backlightState));
  if (style == DisplayReportStyle::unknownActivity) {
    r->set("backlightState", xpc::String::create(display.integrated ? "unknown" : display.backlightState));
  }
  r->set("primary", xpc::Bool::create(display.primary));
  auto bounds = xpc::Array::create();
  bounds->append(pair(0, 0));
  bounds->append(pair(static_cast<double>(display.widthPixels), static_cast<double>(display.heightPixels)));
  r->set("bounds", bounds);
  r->set("pointScale", xpc::Int64::create(display.pointScale));
  r->set("currentOrientation", xpc::String::create(display.rotation));
  auto type = xpc::Dictionary::create();
  // The kind is told by which key is present, its value being empty: {"integrated": {}} or
  // {"external": {}}.
  type->set(display.integrated ? "integrated" : "external", xpc::Dictionary::create());
  r->set("type", type);
  return r;
}

void logRefusal(const std::string& feature, const std::string& reason) {
  std::fprintf(stderr, "vnsim-runtime[%d] %s refused a request: %s\n", static_cast<int>(::getpid()), feature.c_str(),
               reason.c_str());
  std::fflush(stderr);
}

// The side channel of a subscription's input: {"actualInput": {}, "streamProxy": {"sideChannel": <uuid>}}.
std::optional<std::string> sideChannelOf(const xpc::ObjectRef& input, std::string* reason) {
  // Each lookup depends on the one before, so a wrong type further out ends in the refusal below
  // and not in a null dereference. The counts refuse extra keys too.
  auto dictionary = xpc::as<xpc::Dictionary>(input);
  auto actual = dictionary ? xpc::as<xpc::Dictionary>(dictionary->value("actualInput")) : nullptr;
  auto proxy = dictionary ? xpc::as<xpc::Dictionary>(dictionary->value("streamProxy")) : nullptr;
  if (!dictionary || dictionary->count() != 2 || !actual || actual->count() != 0 || !proxy || proxy->count() != 1) {
    *reason = "the input is not {\"actualInput\": {}, \"streamProxy\": {\"sideChannel\": <uuid>}}";
    return std::nullopt;
  }
  auto channel = xpc::as<xpc::UUID>(proxy->value("sideChannel"));
  if (!channel) {
    *reason = "the side channel is not an XPC UUID";
    return std::nullopt;
  }
  // Kept as text, because the pushes carry the channel as an XPC string although the request gave
  // a UUID.
  return vnp::fnd::UUID(channel->bytes()).UUIDString();
}

}  // namespace

xpc::ObjectRef displayReport(const DisplaySnapshot& snapshot) {
  auto report = xpc::Dictionary::create();
  report->set("current", xpc::Bool::create(true));
  auto displays = xpc::Array::create();
  for (const auto& display : snapshot.displays) displays->append(record(display, snapshot.reportStyle));
  report->set("displays", displays);
  return report;
}

ActionResult DisplayInfoFeature::perform(const CoreDeviceAction& request) {
  if (request.action != kAction) return CoreDeviceFeature::perform(request);
  auto input = xpc::as<xpc::Dictionary>(request.input);
  if (!input || input->count() != 0) {
    return ProviderError{kProviderErrorDomain, kProviderInvalidInput,
                         std::string("the input of ") + kAction + " is not an empty dictionary"};
  }
  return displayReport(displays_->snapshot());
}

DisplayInfoUpdatesFeature::DisplayInfoUpdatesFeature(std::string udid, std::shared_ptr<DisplayModel> displays,
                                                     vnp::dispatch::Queue queue)
    : CoreDeviceFeature(kIdentifier, udid), udid_(udid), displays_(std::move(displays)), queue_(std::move(queue)) {
  // The observer touches no subscriber itself; it moves the push onto the queue. The block holds
  // alive_ weakly, so one that runs after the destructor finds it gone and leaves this alone.
  observer_ = displays_->addObserver([this, alive = std::weak_ptr<bool>(alive_), queue = queue_] {
    queue.async([this, alive] {
      if (alive.lock()) pushAll();
    });
  });
}

DisplayInfoUpdatesFeature::~DisplayInfoUpdatesFeature() {
  // With the observer removed first, no new pushes are queued; resetting alive_ then disarms the
  // blocks and reply handlers still outstanding.
  displays_->removeObserver(observer_);
  alive_.reset();
}

bool DisplayInfoUpdatesFeature::serve(const std::shared_ptr<xpc::Dictionary>& message, xpc::Connection& connection) {
  std::string reason;
  auto request = validateRequestEnvelope(*message, udid_, &reason);
  std::optional<std::string> channel;
  if (request && request->action != kAction) reason = identifier() + " offers no action " + request->action;
  if (request && request->action == kAction) channel = sideChannelOf(request->input, &reason);
  if (channel && subscribers_.size() >= kMaximumSubscribers) reason = "too many subscribers";
  // The channel is set only when envelope, action and input all passed. With 16 subscribers a
  // valid seventeenth request has a channel and is still refused here.
  if (!channel || subscribers_.size() >= kMaximumSubscribers) {
    logRefusal(identifier(), reason);
    // A bad envelope is an invalid request; a wrong action, a wrong input or a full list counts as
    // invalid input.
    const auto code = request ? kProviderInvalidInput : kProviderInvalidRequest;
    connection.send(makeProviderErrorReply(message, {kProviderErrorDomain, code, reason}));
    return true;
  }
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->connection = connection.shared_from_this();
  // Kept for stop(), which makes the subscription's own reply from it.
  subscriber->request = message;
  subscriber->channel = *channel;
  // Listed before the first push, so that a push that finds the connection gone can take it off
  // the list again.
  subscribers_.push_back(subscriber);
  push(subscriber, displayReport(displays_->snapshot()));
  return true;
}

void DisplayInfoUpdatesFeature::pushAll() {
  auto report = displayReport(displays_->snapshot());
  // Loops over a copy, since push may drop a subscriber and erasing from the vector being walked
  // would invalidate the loop.
  for (const auto& subscriber : std::vector(subscribers_)) push(subscriber, report);
}

void DisplayInfoUpdatesFeature::push(const std::shared_ptr<Subscriber>& subscriber, xpc::ObjectRef report) {
  // If reports A, B and C come before A is acknowledged, B waits, C replaces it, and the
  // acknowledgement sends C; B is never sent.
  if (subscriber->awaitingAcknowledgement) {
    subscriber->waiting = std::move(report);
    return;
  }
  auto connection = subscriber->connection.lock();
  if (!connection) return drop(subscriber);
  auto message = xpc::Dictionary::create();
  message->set("XPCSideChannel.uniqueIdentifier", xpc::String::create(subscriber->channel));
  auto elements = xpc::Array::create();
  elements->append(std::move(report));
  auto pushing = xpc::Dictionary::create();
  pushing->set("elements", elements);
  auto status = xpc::Dictionary::create();
  status->set("pushing", pushing);
  message->set("CoreDevice.XPCMessageKey.sideChannelStatus", status);
  subscriber->awaitingAcknowledgement = true;
  connection->sendWithReply(message, [this, alive = std::weak_ptr<bool>(alive_),
                                      weak = std::weak_ptr<Subscriber>(subscriber)](const xpc::ObjectRef& reply) {
    // An outstanding reply keeps neither the feature nor the subscriber alive; if either is gone
    // there is nothing to update.
    auto subscriber = weak.lock();
    if (!alive.lock() || !subscriber) return;
    subscriber->awaitingAcknowledgement = false;
    if (xpc::as<xpc::Error>(reply)) return drop(subscriber);
    // Moving the report out empties the slot, and push sends it at once because the flag was
    // cleared above.
    if (auto waiting = std::move(subscriber->waiting)) push(subscriber, std::move(waiting));
  });
}

void DisplayInfoUpdatesFeature::drop(const std::shared_ptr<Subscriber>& subscriber) {
  std::erase(subscribers_, subscriber);
}

void DisplayInfoUpdatesFeature::stop() {
  // Runs on the queue and waits, so the list is not touched from the caller's thread and the final
  // replies have been sent when this returns.
  queue_.sync([this] {
    for (const auto& subscriber : subscribers_) {
      if (auto connection = subscriber->connection.lock()) {
        connection->send(makeOutputReply(subscriber->request, xpc::Dictionary::create()));
      }
    }
    subscribers_.clear();
  });
}

namespace {

// Exactly {"isBarrier": false, "payload": {"connectedServices": {}}}.
bool isConnectedServicesRequest(const xpc::Dictionary& message) {
  auto barrier = xpc::as<xpc::Bool>(message.value("isBarrier"));
  auto payload = xpc::as<xpc::Dictionary>(message.value("payload"));
  auto services = payload ? xpc::as<xpc::Dictionary>(payload->value("connectedServices")) : nullptr;
  return message.count() == 2 && barrier && !barrier->value() && payload && payload->count() == 1 && services &&
         services->count() == 0;
}

xpc::ObjectRef hidService(std::uint64_t page, std::uint64_t usage) {
  auto service = xpc::Dictionary::create();
  service->set("PrimaryUsagePage", xpc::UInt64::create(page));
  service->set("PrimaryUsage", xpc::UInt64::create(usage));
  return service;
}

}  // namespace

std::shared_ptr<xpc::Dictionary> UniversalHIDFeature::reply(const std::shared_ptr<xpc::Dictionary>& message) {
  auto answer = xpc::Dictionary::createReply(message);
  if (!isConnectedServicesRequest(*message)) {
    // The peer still gets a reply, so it is not left waiting; the absent connectedServices key
    // marks the refusal.
    logRefusal(identifier(), "not the bare connected-services request");
    return answer;
  }
  auto services = xpc::Array::create();
  for (const auto& display : displays_->snapshot().displays) {
    if (!display.touchscreenServiceID) continue;
    // Page 13, usage 4 is a touch screen in the HID usage tables. The cast gives back the
    // dictionary type that hidService hides, so that the keys tying it to its display can be
    // added.
    auto touchscreen = std::static_pointer_cast<xpc::Dictionary>(hidService(13, 4));
    touchscreen->set("_ServiceID", xpc::UInt64::create(*display.touchscreenServiceID));
    touchscreen->set("displayUUID", xpc::String::create(display.identity));
    services->append(touchscreen);
  }
  // Page 1, usage 6 is a keyboard. It is added outside the loop, so a device without touchscreens
  // still lists this one service.
  services->append(hidService(1, 6));
  answer->set("connectedServices", services);
  return answer;
}

}  // namespace vnsim::runtime
