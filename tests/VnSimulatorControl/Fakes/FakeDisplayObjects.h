// In-process display objects of the simulator frameworks: an IO client, its ports, display
// descriptors with and without the screen interface, screens and screen adapters. Every selector
// they receive goes into one journal; any selector can be made to raise.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vnp/cs/SimDisplay.h"
#include "vnp/iosurface/Surface.h"
#include "vnp/objc/Exception.h"

namespace vn::testing {

namespace cs = vnp::cs;

// Stands in for the display side of a simulated device, from the IO client down to the surfaces.
// The client lists ports, each port hands out its descriptor, and descriptors answer with surfaces
// the test assigned and keep the callbacks they are given so the test can fire them. Descriptors
// share a journal, and their surface, callback and screen calls pass through send() before doing
// anything else, so a selector listed in raising throws with nothing stored or removed. The
// journal's mutex covers its own fields only, not the descriptors' public members.
struct DisplayJournal {
  std::mutex mutex;
  std::vector<std::string> selectors;
  std::set<std::string> raising;

  // Records the selector and raises when told to.
  void send(const std::string& selector) {
    std::lock_guard guard(mutex);
    // Recorded before the throw, so a refused call still shows up in sent().
    selectors.push_back(selector);
    if (raising.count(selector)) throw vnp::objc::Exception("NSInternalInconsistencyException", selector + " refused");
  }
  std::vector<std::string> sent() {
    std::lock_guard guard(mutex);
    return selectors;
  }
};

class FakeDescriptorState final : public cs::SimDisplayDescriptorState {
 public:
  explicit FakeDescriptorState(std::uint16_t displayClass) : displayClass_(displayClass) {}
  std::uint16_t displayClass() override { return displayClass_; }

 private:
  std::uint16_t displayClass_;
};

// A display descriptor; `state` answers the state given (any object), or is not implemented.
class FakeDisplayDescriptor : public cs::SimDisplayRenderable, public cs::SimDisplayIOSurfaceRenderable {
 public:
  FakeDisplayDescriptor(std::string name, std::shared_ptr<DisplayJournal> journal)
      : name_(std::move(name)), journal_(std::move(journal)) {}

  // No value means the selector is not implemented; a value holding null means it is implemented
  // and answers null.
  std::optional<cs::ObjectRef> state;
  cs::ObjectRef framebufferSurfaceAnswer;
  cs::ObjectRef ioSurfaceAnswer;
  // Keys are "plural " or "singular " plus the UUID string, so one UUID can be registered through
  // both selectors without either replacing the other, and a test can see which one was used.
  // Registering again through the same selector replaces the callback.
  std::map<std::string, cs::SurfaceChangeCallback> surfaceCallbacks;
  std::map<std::string, cs::DamageRectanglesCallback> damageCallbacks;

  std::string description() const override { return name_; }
  bool respondsToSelector(std::string_view selector) const override { return selector == "state" && state; }
  cs::ObjectRef performSelector(std::string_view selector) override {
    if (selector == "state" && state) return *state;
    // Must not return, since no value follows it. This path is taken for any selector but "state",
    // and for "state" when none is set.
    doesNotRecognizeSelector(selector);
  }

  cs::ObjectRef framebufferSurface() override {
    journal_->send("framebufferSurface");
    return framebufferSurfaceAnswer;
  }
  cs::ObjectRef ioSurface() override {
    journal_->send("ioSurface");
    return ioSurfaceAnswer;
  }
  void registerCallbackWithUUID_ioSurfacesChangeCallback(const vnp::fnd::UUID& uuid,
                                                         cs::SurfaceChangeCallback callback) override {
    journal_->send("registerCallbackWithUUID:ioSurfacesChangeCallback:");
    surfaceCallbacks["plural " + uuid.UUIDString()] = std::move(callback);
  }
  void registerCallbackWithUUID_ioSurfaceChangeCallback(const vnp::fnd::UUID& uuid,
                                                        cs::SurfaceChangeCallback callback) override {
    journal_->send("registerCallbackWithUUID:ioSurfaceChangeCallback:");
    surfaceCallbacks["singular " + uuid.UUIDString()] = std::move(callback);
  }
  void unregisterIOSurfacesChangeCallbackWithUUID(const vnp::fnd::UUID& uuid) override {
    // When this raises, the callback stays registered.
    journal_->send("unregisterIOSurfacesChangeCallbackWithUUID:");
    surfaceCallbacks.erase("plural " + uuid.UUIDString());
  }
  void unregisterIOSurfaceChangeCallbackWithUUID(const vnp::fnd::UUID& uuid) override {
    journal_->send("unregisterIOSurfaceChangeCallbackWithUUID:");
    surfaceCallbacks.erase("singular " + uuid.UUIDString());
  }
  void registerCallbackWithUUID_damageRectanglesCallback(const vnp::fnd::UUID& uuid,
                                                         cs::DamageRectanglesCallback callback) override {
    journal_->send("registerCallbackWithUUID:damageRectanglesCallback:");
    damageCallbacks[uuid.UUIDString()] = std::move(callback);
  }
  void unregisterDamageRectanglesCallbackWithUUID(const vnp::fnd::UUID& uuid) override {
    journal_->send("unregisterDamageRectanglesCallbackWithUUID:");
    damageCallbacks.erase(uuid.UUIDString());
  }

 protected:
  std::string name_;
  std::shared_ptr<DisplayJournal> journal_;
};

class FakeScreenProperties final : public cs::SimScreenProperties {
 public:
  explicit FakeScreenProperties(cs::ObjectRef uniqueId) : uniqueId_(std::move(uniqueId)) {}
  cs::ObjectRef uniqueId() override { return uniqueId_; }

 private:
  cs::ObjectRef uniqueId_;
};

// A descriptor with the screen interface; its properties carry the identifier given.
class FakeScreenDescriptor final : public FakeDisplayDescriptor, public cs::SimScreen {
 public:
  // Without an identifier the properties object still exists, but its uniqueId is null. For a
  // screen with no properties at all, a test sets the public member to null.
  FakeScreenDescriptor(std::string name, std::shared_ptr<DisplayJournal> journal,
                       std::optional<std::string> uniqueID = std::nullopt)
      : FakeDisplayDescriptor(std::move(name), std::move(journal)),
        properties(std::make_shared<FakeScreenProperties>(uniqueID ? std::make_shared<vnp::objc::String>(*uniqueID)
                                                                   : nullptr)) {}

  cs::ObjectRef properties;
  std::function<void()> frameCallback;
  std::function<void(cs::ObjectRef, cs::ObjectRef)> surfacesCallback;

  // The UUID, queue and properties callback are ignored. There is one slot per callback, so a
  // second registration replaces the first, and a callback runs on whichever thread the test fires
  // it from.
  void registerScreenCallbacksWithUUID(const vnp::fnd::UUID&, vnp::dispatch::Queue, std::function<void()> frame,
                                       std::function<void(cs::ObjectRef, cs::ObjectRef)> surfaces,
                                       std::function<void(cs::ObjectRef)>) override {
    journal_->send(
        "registerScreenCallbacksWithUUID:callbackQueue:frameCallback:surfacesChangedCallback:"
        "propertiesChangedCallback:");
    frameCallback = std::move(frame);
    surfacesCallback = std::move(surfaces);
  }
  void unregisterScreenCallbacksWithUUID(const vnp::fnd::UUID&) override {
    // Only journalled: frameCallback and surfacesCallback stay set, so a test can still fire them
    // after unregistration.
    journal_->send("unregisterScreenCallbacksWithUUID:");
  }
  cs::ObjectRef screenProperties() override {
    journal_->send("screenProperties");
    return properties;
  }
};

class FakePort final : public cs::SimDeviceIOPortInterface {
 public:
  explicit FakePort(cs::ObjectRef descriptor, std::string name = "port")
      : descriptor_(std::move(descriptor)), name_(std::move(name)) {}
  cs::ObjectRef descriptor() override { return descriptor_; }
  std::string description() const override { return name_; }

 private:
  cs::ObjectRef descriptor_;
  std::string name_;
};

class FakeIOClient final : public cs::SimDeviceIOClient {
 public:
  // No value is a failed listing, reported through portsError; an empty vector is a successful
  // listing of no ports.
  std::optional<std::vector<cs::ObjectRef>> ports;
  vnp::fnd::ErrorRef portsError;  // given with no ports
  std::optional<std::vector<cs::ObjectRef>> ioPorts(vnp::fnd::ErrorRef* error) override {
    // On success the caller's error is left untouched, and a null error pointer is accepted.
    if (!ports && error) *error = portsError;
    return ports;
  }
  std::string description() const override { return "<FakeIOClient>"; }
};

// An adapter whose completion comes at once, twice, when the test calls completeLate(), or never.
class FakeScreenAdapter final : public cs::SimScreenAdapter {
 public:
  enum class Completion { once, twice, late, never };
  FakeScreenAdapter(std::vector<cs::ObjectRef> screens, Completion completion = Completion::once)
      : screens_(std::move(screens)), completion_(completion) {}

  void enumerateScreensWithCompletionQueue(vnp::dispatch::Queue queue,
                                           std::function<void(std::vector<cs::ObjectRef>)> handler) override {
    switch (completion_) {
      case Completion::never:
        return;
      case Completion::once:
        // The block owns copies of the handler and screens, so it does not depend on the adapter
        // still existing when the queue runs it.
        queue.async([handler, screens = screens_] { handler(screens); });
        return;
      case Completion::twice:
        queue.async([handler, screens = screens_] { handler(screens); });
        // The second completion carries an empty list, so a caller that let it overwrite the first
        // result would lose its screens.
        queue.async([handler] { handler({}); });
        return;
      case Completion::late: {
        std::lock_guard lock(mutex_);
        // Held until completeLate(); another enumeration before then replaces it. The sync call is
        // what makes completeLate() wait for the handler, so completeLate() must not be called
        // from that same serial queue, where it would deadlock.
        late_ = [queue, handler, screens = screens_] { queue.sync([&] { handler(screens); }); };
        return;
      }
    }
  }

  // Calls the completion held back, on its queue, and returns once it has run.
  void completeLate() {
    std::function<void()> late;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but run after its release, so the handler can start another
      // enumeration without blocking on mutex_.
      late = std::move(late_);
    }
    // Does nothing when no enumeration has been held back.
    if (late) late();
  }

 private:
  std::vector<cs::ObjectRef> screens_;
  Completion completion_;
  std::mutex mutex_;
  std::function<void()> late_;
};

}  // namespace vn::testing
