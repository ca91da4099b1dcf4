/*
 * Turns the runtime's list of ports into objects that answer for its displays. Questions go as
 * single requests over one control channel, shared by the client and the display descriptors and
 * screen adapters it hands out, while each callback token gets a connection of its own. Events of
 * those connections arrive on the descriptor's queue, where the token's callbacks are copied under
 * the mutex and used after it is released. Old-style callbacks run on that queue, screen callbacks
 * on the one the caller gave. Descriptors must be owned by a shared_ptr, since their event
 * handlers reach them through a weak reference.
 */
#include "standin/frameworks/CoreSimulator/DisplayIO.h"

#include <cmath>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DisplayProtocol.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/iosurface/Surface.h"
#include "vnp/oslog/OSLog.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::coresimulator {

namespace {

namespace cs = vnp::cs;
namespace xpc = vnp::xpc;
using vnp::fnd::UUID;

// To the system log, never to standard error: the host process may speak a protocol there.
void refuse(const std::string& what) {
  static const auto log = vnp::oslog::create("com.apple.CoreSimulator", "Display");
  log->log(vnp::oslog::Type::error, "refused " + what);
}

// The reply, or null; why the runtime gave none in *unanswered when asked.
std::shared_ptr<xpc::Dictionary> ask(ControlChannel& channel, const char* command, const std::string& display = {},
                                     vnp::fnd::ErrorRef* unanswered = nullptr) {
  auto request = control::makeRequest(command);
  // An empty display name leaves the key out, as in the questions about the whole device: its
  // ports and its screens.
  if (!display.empty()) request->set(display::kDisplayKey, xpc::String::create(display));
  vnp::fnd::ErrorRef error;
  auto reply = channel.request(request, &error);
  if (!reply) {
    // Only a missing reply fills the caller's error. A reply that carries an error is logged below
    // and gives null as well, with *unanswered left as it was.
    if (unanswered) *unanswered = error;
    refuse(std::string("a display request (") + command + "): " + (error ? error->description() : "no reply"));
    return nullptr;
  }
  if (auto failure = control::errorOf(*reply)) {
    refuse(std::string("a display request (") + command + "): " + failure->description());
    return nullptr;
  }
  return reply;
}

// The rectangles of a frame message: a list of [x, y, width, height] of finite numbers.
std::optional<std::vector<vnp::cg::CGRect>> damageOf(const xpc::ObjectRef& object) {
  auto list = xpc::as<xpc::Array>(object);
  // The cap bounds what one message can make this build: 1024 rectangles pass, 1025 do not. An
  // empty list is valid and gives an empty vector, not nullopt.
  if (!list || list->count() > 1024) return std::nullopt;
  std::vector<vnp::cg::CGRect> rectangles;
  for (const auto& element : list->elements()) {
    auto values = xpc::as<xpc::Array>(element);
    // One bad element discards the whole list, so a callback never sees part of a frame's damage.
    // [0, 0, 10] fails here for having three numbers.
    if (!values || values->count() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      auto number = xpc::as<xpc::Double>(values->at(i));
      // NaN and infinity are doubles too and would spoil later arithmetic on the rectangle. Zero
      // and negative sizes are let through.
      if (!number || !std::isfinite(number->value())) return std::nullopt;
      v[i] = number->value();
    }
    rectangles.push_back(vnp::cg::CGRectMake(v[0], v[1], v[2], v[3]));
  }
  return rectangles;
}

class DescriptorState final : public cs::SimDisplayDescriptorState {
 public:
  explicit DescriptorState(std::uint16_t displayClass) : displayClass_(displayClass) {}
  std::uint16_t displayClass() override { return displayClass_; }
  std::string className() const override { return "SimDisplayDescriptorState"; }

 private:
  std::uint16_t displayClass_;
};

// The callbacks registered under one token, and the subscription that feeds them.
struct Subscription {
  // Null until the token's first callback is stored; then kept for as long as one callback is
  // left.
  std::shared_ptr<xpc::Connection> connection;
  cs::SurfaceChangeCallback plural;
  cs::SurfaceChangeCallback singular;
  cs::DamageRectanglesCallback damage;
  std::function<void()> screenFrame;
  std::function<void(cs::ObjectRef, cs::ObjectRef)> screenSurfaces;
  // Set together with the screen callbacks and left in place when they are cleared, so a stored
  // screen callback has a queue to run on.
  std::optional<vnp::dispatch::Queue> screenQueue;

  // Connection and queue do not count: an entry with only those left has nobody to call.
  bool empty() const { return !plural && !singular && !damage && !screenFrame && !screenSurfaces; }
};

// A display of the device, reached through the display service.
class DisplayDescriptor : public cs::SimDisplayRenderable, public cs::SimDisplayIOSurfaceRenderable {
 public:
  DisplayDescriptor(std::string address, std::string identity, std::shared_ptr<ControlChannel> channel,
                    std::optional<std::uint16_t> displayClass)
      : identity_(std::move(identity)),
        address_(std::move(address)),
        channel_(std::move(channel)),
        displayClass_(displayClass) {}
  // Handlers hold weak references, so events still under way find no descriptor and are dropped.
  // Cancelling here ends the subscriptions whose tokens were not unregistered.
  ~DisplayDescriptor() override {
    vnbase::MutexLock guard(mutex_);
    for (auto& [token, subscription] : subscriptions_) {
      if (subscription.connection) subscription.connection->cancel();
    }
  }

  std::string className() const override { return "SimDisplayDescriptor"; }
  std::string description() const override { return "<SimDisplay " + identity_ + ">"; }
  // The selector is offered only where a display class is known. Screens found through the adapter
  // are built without one and deny it.
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "state" && displayClass_.has_value();
  }
  cs::ObjectRef performSelector(std::string_view selector) override {
    if (selector == "state" && displayClass_) return std::make_shared<DescriptorState>(*displayClass_);
    doesNotRecognizeSelector(selector);
  }

  // Both getters ask the service on each call and cache nothing, so two calls may give different
  // surfaces, or null when there is none or the request fails.
  cs::ObjectRef framebufferSurface() override { return current(); }
  cs::ObjectRef ioSurface() override { return current(); }

  // Registering again under the same UUID replaces this one callback and leaves the token's other
  // callbacks and its connection alone.
  void registerCallbackWithUUID_ioSurfacesChangeCallback(const UUID& uuid,
                                                         cs::SurfaceChangeCallback callback) override {
    update(uuid, [&](Subscription& s) { s.plural = std::move(callback); });
  }
  void registerCallbackWithUUID_ioSurfaceChangeCallback(const UUID& uuid, cs::SurfaceChangeCallback callback) override {
    update(uuid, [&](Subscription& s) { s.singular = std::move(callback); });
  }
  // For an unknown UUID this has no effect: update adds an empty entry, finds it still empty and
  // erases it, without contacting the service.
  void unregisterIOSurfacesChangeCallbackWithUUID(const UUID& uuid) override {
    update(uuid, [](Subscription& s) { s.plural = nullptr; });
  }
  void unregisterIOSurfaceChangeCallbackWithUUID(const UUID& uuid) override {
    update(uuid, [](Subscription& s) { s.singular = nullptr; });
  }
  void registerCallbackWithUUID_damageRectanglesCallback(const UUID& uuid,
                                                         cs::DamageRectanglesCallback callback) override {
    update(uuid, [&](Subscription& s) { s.damage = std::move(callback); });
  }
  void unregisterDamageRectanglesCallbackWithUUID(const UUID& uuid) override {
    update(uuid, [](Subscription& s) { s.damage = nullptr; });
  }

 protected:
  // Changes the token's callbacks; the first one opens its subscription, the last one closes it.
  void update(const UUID& uuid, const std::function<void(Subscription&)>& change) {
    // Carries the connection out of the locked block, so that it is cancelled without the mutex
    // that deliver also takes.
    std::shared_ptr<xpc::Connection> closing;
    {
      vnbase::MutexLock guard(mutex_);
      const std::string token = uuid.UUIDString();
      auto [it, added] = subscriptions_.try_emplace(token);
      change(it->second);
      // With plural and damage set, clearing plural leaves damage, so entry and connection stay;
      // clearing damage then empties the entry, which is erased and its connection closed.
      if (it->second.empty()) {
        closing = it->second.connection;
        subscriptions_.erase(it);
      } else if (!it->second.connection) {
        // The callback is already stored and the mutex still held, so even the first event finds
        // its entry in place.
        it->second.connection = subscribe(token);
      }
    }
    if (closing) closing->cancel();
  }

  // Names the display in requests and log lines; a screen also gives it out as its unique id.
  const std::string identity_;

 private:
  cs::ObjectRef current() {
    auto reply = ask(*channel_, display::kSurfaceCommand, identity_);
    // A reply without the key means that the display has no surface now and is not logged, unlike
    // a surface that cannot be looked up.
    if (!reply || !reply->contains(display::kSurfaceKey)) return nullptr;
    std::string error;
    auto surface = vnp::iosurface::lookupFromXPCObject(reply->value(display::kSurfaceKey), &error);
    if (!surface) refuse("a surface of display " + identity_ + ": " + error);
    return surface;
  }

  std::shared_ptr<xpc::Connection> subscribe(const std::string& token) {
    auto connection = xpc::Connection::createFromEndpoint(xpc::Endpoint(address_));
    // Queue and handler are set before resume, because events can arrive from then on.
    connection->setTargetQueue(queue_);
    // A strong reference would make a cycle of descriptor, connection and handler, and the
    // destructor that cancels the connection would never run.
    std::weak_ptr<vnp::objc::Object> weak = weak_from_this();
    connection->setEventHandler([weak, token](const xpc::ObjectRef& event) {
      auto self = std::dynamic_pointer_cast<DisplayDescriptor>(weak.lock());
      if (self) self->deliver(token, event);
    });
    connection->resume();
    auto request = control::makeRequest(display::kSubscribeCommand);
    request->set(display::kDisplayKey, xpc::String::create(identity_));
    // The reply is ignored; surfaces and frames come as events to the handler set above.
    connection->sendWithReply(request, [](const xpc::ObjectRef&) {});
    return connection;
  }

  // A message of the subscription under the token; runs on the descriptor's queue.
  void deliver(const std::string& token, const xpc::ObjectRef& event) {
    auto message = xpc::as<xpc::Dictionary>(event);
    if (!message) return;
    // Working on a copy lets a callback register or unregister on this descriptor, which takes the
    // mutex again.
    Subscription callbacks;
    {
      vnbase::MutexLock guard(mutex_);
      auto it = subscriptions_.find(token);
      // The token can be unregistered while its event still waits on the queue.
      if (it == subscriptions_.end()) return;
      callbacks = it->second;
    }
    const auto kind = message->getString(display::kKindKey).value_or("");
    if (kind == display::kSurfaceMessage) {
      std::string error;
      auto surface = vnp::iosurface::lookupFromXPCObject(message->value(display::kSurfaceKey), &error);
      if (!surface) return refuse("a surface of display " + identity_ + ": " + error);
      if (callbacks.plural) callbacks.plural(surface);
      if (callbacks.singular) callbacks.singular(surface);
      if (callbacks.screenSurfaces) {
        // The block holds its own copies of callback and surface, so both last until it runs, even
        // if the token is unregistered first.
        callbacks.screenQueue->async([call = callbacks.screenSurfaces, surface] { call(surface, nullptr); });
      }
    } else if (kind == display::kFrameMessage) {
      auto damage = damageOf(message->value(display::kDamageKey));
      // The seed must be present for the frame to count as well formed, but its value goes to no
      // callback.
      if (!damage || !message->getUInt64(display::kSeedKey)) {
        return refuse("a frame message of display " + identity_ + " with junk damage rectangles");
      }
      if (callbacks.damage) callbacks.damage(damage);
      if (callbacks.screenFrame) callbacks.screenQueue->async(callbacks.screenFrame);
    } else if (!message->expectsReply() && message->count() > 0 && !message->contains("error")) {
      refuse("a display message of unknown kind \"" + kind + "\"");
    }
  }

  const std::string address_;
  const std::shared_ptr<ControlChannel> channel_;
  const std::optional<std::uint16_t> displayClass_;
  // Old-style blocks run here: a thread of the framework's choosing.
  const vnp::dispatch::Queue queue_{"com.quorvel.vnsim.CoreSimulator.display"};
  vnbase::Mutex mutex_;
  std::map<std::string, Subscription> subscriptions_ VN_GUARDED_BY(mutex_);
};

// Holds a copy of the display's identity, so it stays usable after its screen is gone.
class ScreenProperties final : public cs::SimScreenProperties {
 public:
  explicit ScreenProperties(std::string uniqueId) : uniqueId_(std::move(uniqueId)) {}
  cs::ObjectRef uniqueId() override { return std::make_shared<vnp::objc::String>(uniqueId_); }
  std::string className() const override { return "SimScreenProperties"; }

 private:
  std::string uniqueId_;
};

// Adds the screen interface to the old one. Both go through the same update, so a UUID used with
// both shares one entry and one connection.
class ScreenDescriptor final : public DisplayDescriptor, public cs::SimScreen {
 public:
  using DisplayDescriptor::DisplayDescriptor;

  std::string className() const override { return "SimScreen"; }
  void registerScreenCallbacksWithUUID(const UUID& uuid, vnp::dispatch::Queue callbackQueue,
                                       std::function<void()> frameCallback,
                                       std::function<void(cs::ObjectRef, cs::ObjectRef)> surfacesChangedCallback,
                                       std::function<void(cs::ObjectRef)>) override {
    update(uuid, [&](Subscription& s) {
      s.screenFrame = std::move(frameCallback);
      s.screenSurfaces = std::move(surfacesChangedCallback);
      s.screenQueue = callbackQueue;
    });
  }
  void unregisterScreenCallbacksWithUUID(const UUID& uuid) override {
    // Old-style callbacks under the same UUID are left alone and keep the connection open.
    update(uuid, [](Subscription& s) {
      s.screenFrame = nullptr;
      s.screenSurfaces = nullptr;
    });
  }
  cs::ObjectRef screenProperties() override { return std::make_shared<ScreenProperties>(identity_); }
};

// Makes screens on request. They share its channel and copy its address, so they do not need the
// adapter to stay alive.
class ScreenAdapter final : public cs::SimScreenAdapter {
 public:
  ScreenAdapter(std::string address, std::shared_ptr<ControlChannel> channel)
      : address_(std::move(address)), channel_(std::move(channel)) {}
  std::string className() const override { return "SimScreenAdapter"; }

  void enumerateScreensWithCompletionQueue(vnp::dispatch::Queue completionQueue,
                                           std::function<void(std::vector<cs::ObjectRef>)> handler) override {
    std::vector<cs::ObjectRef> screens;
    if (auto reply = ask(*channel_, display::kScreensCommand)) {
      if (auto list = xpc::as<xpc::Array>(reply->value(display::kScreensKey))) {
        for (const auto& element : list->elements()) {
          auto identity = xpc::as<xpc::String>(element);
          // An element that is no string is passed over and the rest are still listed.
          if (!identity) continue;
          // Each enumeration makes new descriptors with their own subscriptions, so callbacks must
          // be unregistered on the very object they were registered on.
          screens.push_back(std::make_shared<ScreenDescriptor>(address_, identity->bytes(), channel_, std::nullopt));
        }
      }
    }
    // The request has already run on the caller's thread; only the handler moves to the queue. It
    // is called after a failed request too, with an empty list.
    completionQueue.async([handler = std::move(handler), screens = std::move(screens)] { handler(screens); });
  }

 private:
  const std::string address_;
  const std::shared_ptr<ControlChannel> channel_;
};

class Port final : public cs::SimDeviceIOPortInterface {
 public:
  Port(cs::ObjectRef descriptor, std::string name) : descriptor_(std::move(descriptor)), name_(std::move(name)) {}
  cs::ObjectRef descriptor() override { return descriptor_; }
  std::string className() const override { return "SimDeviceIOPort"; }
  std::string description() const override { return "<SimDeviceIOPort " + name_ + ">"; }

 private:
  cs::ObjectRef descriptor_;
  std::string name_;
};

// The descriptor of a port that is no display.
class OtherDescriptor final : public vnp::objc::Object {
 public:
  std::string className() const override { return "SimHIDKeyboardDescriptor"; }
};

}  // namespace

// The channel is built from the address_ member, which works because members are initialised in
// the order the class declares them. Declaring channel_ before address_ would break it.
IOClient::IOClient(std::string address, std::string deviceDescription)
    : address_(std::move(address)),
      deviceDescription_(std::move(deviceDescription)),
      channel_(std::make_shared<ControlChannel>(address_)) {}

std::string IOClient::description() const { return "<SimDeviceIOClient of " + deviceDescription_ + ">"; }

// Each call asks again and builds new ports. nullopt means that no list could be had; a malformed
// display entry costs only itself.
std::optional<std::vector<cs::ObjectRef>> IOClient::ioPorts(vnp::fnd::ErrorRef* error) {
  auto reply = ask(*channel_, display::kPortsCommand, {}, error);
  auto list = reply ? xpc::as<xpc::Array>(reply->value(display::kPortsKey)) : nullptr;
  if (!list) return std::nullopt;
  // One adapter entry anywhere marks a runtime with the screen interface. This takes a pass of its
  // own, as the adapter may come last: in [display, adapter] the display must already become a
  // ScreenDescriptor.
  const bool newStyle = [&] {
    for (const auto& element : list->elements()) {
      auto entry = xpc::as<xpc::Dictionary>(element);
      if (entry && entry->getString(display::kKindKey) == display::kAdapterPort) return true;
    }
    return false;
  }();
  std::vector<cs::ObjectRef> ports;
  for (const auto& element : list->elements()) {
    auto entry = xpc::as<xpc::Dictionary>(element);
    const auto kind = entry ? entry->getString(display::kKindKey).value_or("") : "";
    if (kind == display::kDisplayPort) {
      auto identity = entry->getString(display::kDisplayKey);
      auto displayClass = entry->getUInt64(display::kClassKey);
      // The class is narrowed to 16 bits below: 65535 is the largest that fits, and 65536 would
      // wrap to 0.
      if (!identity || !displayClass || *displayClass > 0xffff) {
        refuse("a display port without identity or class");
        continue;
      }
      const auto cls = static_cast<std::uint16_t>(*displayClass);
      // The casts give both branches of the conditional the same type.
      cs::ObjectRef descriptor =
          newStyle ? cs::ObjectRef(std::make_shared<ScreenDescriptor>(address_, *identity, channel_, cls))
                   : cs::ObjectRef(std::make_shared<DisplayDescriptor>(address_, *identity, channel_, cls));
      ports.push_back(std::make_shared<Port>(descriptor, "display " + *identity));
    } else if (kind == display::kAdapterPort) {
      ports.push_back(std::make_shared<Port>(std::make_shared<ScreenAdapter>(address_, channel_), "screen adapter"));
    } else {
      // Every other kind lands here, as does an entry that is no dictionary, so it still yields a
      // port.
      ports.push_back(std::make_shared<Port>(std::make_shared<OtherDescriptor>(), "keyboard"));
    }
  }
  return ports;
}

}  // namespace vnsim::coresimulator
