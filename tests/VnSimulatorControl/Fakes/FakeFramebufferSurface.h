// A framebuffer surface driven by the test: it keeps the callbacks registered under each token
// so the test can fire them, records registrations and can refuse them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"

namespace vn::testing {

class FakeFramebufferSurface final : public FramebufferSurface {
 public:
  struct Callbacks {
    IOSurfaceChanged ioSurfaceChanged;
    FrameRendered frameRendered;
    ConfigurationChanged configurationChanged;
  };

  IOSurfaceRef immediatelyAvailableSurface() override {
    std::lock_guard guard(mutex_);
    return current;
  }
  void registerCallbacks(const vnp::fnd::UUID& token, IOSurfaceChanged ioSurfaceChanged, FrameRendered frameRendered,
                         ConfigurationChanged configurationChanged) override {
    std::function<void(Callbacks&)> during;
    {
      std::lock_guard guard(mutex_);
      journal.push_back("register " + token.UUIDString());
      if (refuse) throw std::runtime_error(*refuse);
      callbacks_[token.UUIDString()] = {ioSurfaceChanged, frameRendered, configurationChanged};
      during = duringRegistration;
    }
    // Called as a framework may call: before the registration returns.
    if (during) {
      Callbacks callbacks{ioSurfaceChanged, frameRendered, configurationChanged};
      during(callbacks);
    }
  }
  void unregisterCallbacks(const vnp::fnd::UUID& token) override {
    std::lock_guard guard(mutex_);
    journal.push_back("unregister " + token.UUIDString());
    callbacks_.erase(token.UUIDString());
  }

  // Every registration's callbacks, in token order.
  std::vector<Callbacks> registered() {
    std::lock_guard guard(mutex_);
    std::vector<Callbacks> all;
    for (const auto& [token, callbacks] : callbacks_) all.push_back(callbacks);
    return all;
  }
  void surfaceChanged(const IOSurfaceRef& surface) {
    for (auto& c : registered()) c.ioSurfaceChanged(surface);
  }
  void frame() {
    for (auto& c : registered()) c.frameRendered();
  }
  void configuration(const SimulatorDisplayConfiguration& configuration) {
    for (auto& c : registered()) c.configurationChanged(configuration);
  }
  std::size_t registrations() {
    std::lock_guard guard(mutex_);
    return callbacks_.size();
  }

  std::mutex mutex_;
  IOSurfaceRef current;
  std::optional<std::string> refuse;
  std::function<void(Callbacks&)> duringRegistration;
  std::vector<std::string> journal;

 private:
  std::map<std::string, Callbacks> callbacks_;
};

// A small real surface with the identifier.
inline IOSurfaceRef surfaceWithID(vnp::iosurface::SurfaceID id) {
  std::string error;
  return vnp::iosurface::Surface::create(id, 4, 4, &error);
}

}  // namespace vn::testing
