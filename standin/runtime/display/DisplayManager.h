// The surfaces of the device's displays and the one thread that renders into them: a surface per
// display of the display model, sized to its unrotated pixels, re-rendered on every change of the
// model or the input (changes that come within one refresh of the panel drawn together) and on
// idle ticks. A frame is drawn into the thread's own buffer and copied into the surface without the
// manager's lock, so input and settings are taken meanwhile; the copy holds the surface's write
// lock, so the seed is odd while it lasts and changes around it.
// Subscribers get every new surface and, after each frame, at most one unsent frame message.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/display/ScreenModel.h"
#include "vnbase/threading/ConditionVariable.h"
#include "vnp/iosurface/Surface.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::runtime {

class InputState;

class DisplayManager {
 public:
  // What the guest's settings will set; drawn as their defaults until then.
  struct Settings {
    bool dark = false;
    bool reduceMotion = false;
    bool hardwareKeyboard = true;
    std::uint32_t contentSize = 0;
    bool increaseContrast = false;
    bool reduceTransparency = false;
    bool buttonShapes = false;
    bool voiceOver = false;
  };

  // Surface identifiers are the boot nonce's low 16 bits over a counter, so they differ across
  // boots and never repeat within one.
  DisplayManager(std::shared_ptr<DisplayModel> model, const InputState* input, std::uint64_t bootNonce,
                 unsigned idleFps);
  ~DisplayManager();
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  // Makes the surfaces and starts rendering.
  void start();
  void stop();

  void setIdleFps(unsigned fps);
  // Renders every display once; returns once the frame is in the surfaces and announced.
  void renderNow();
  // A new surface for the display (the main one when none is named); false for an unknown one.
  bool swapSurface(const std::optional<std::string>& display);
  void setSettings(const Settings& settings);
  // Something drawn changed (the input, for instance): render at once, or at the next refresh when
  // the last frame is more recent than one.
  void changed();

  std::shared_ptr<vnp::iosurface::Surface> currentSurface(const std::string& display) const;
  // The displays in the model's order.
  std::vector<ModelDisplay> displays() const;
  // Sends the current surface at once, then every new one and the frames. False for an unknown
  // display.
  bool subscribe(const std::string& display, const std::shared_ptr<vnp::xpc::Connection>& connection);
  void unsubscribe(const vnp::xpc::Connection& connection);

  // Per display: identity, surface id, size, seed, frame counter; and what the screen shows.
  nlohmann::json dump() const;

 private:
  struct Subscriber {
    std::shared_ptr<vnp::xpc::Connection> connection;
    // Set while a frame message waits to be written: the next ones are skipped, not queued.
    std::shared_ptr<std::atomic<bool>> framePending = std::make_shared<std::atomic<bool>>(false);
  };
  struct Screen {
    ModelDisplay display;
    std::shared_ptr<vnp::iosurface::Surface> surface;
    std::uint32_t frames = 0;
    std::vector<Subscriber> subscribers;
  };

  void run();
  // Brings the screens in line with the model.
  void syncLocked() VN_REQUIRES(mutex_);
  void newSurfaceLocked(Screen& screen) VN_REQUIRES(mutex_);
  // Lets go of the lock while each frame is drawn.
  void render() VN_REQUIRES(mutex_);
  // Tells the screen's subscribers of the frame its surface holds since `seed`.
  void announceLocked(Screen& screen, std::uint32_t seed) VN_REQUIRES(mutex_);
  ScreenModel modelFor(const Screen& screen, DeviceOrientation orientation) const VN_REQUIRES(mutex_);
  static void sendSurface(const Subscriber& subscriber, const vnp::iosurface::Surface& surface);

  const std::shared_ptr<DisplayModel> model_;
  const InputState* const input_;
  const std::uint64_t bootNonce_;
  std::uint64_t modelObserver_ = 0;

  mutable vnbase::Mutex mutex_;
  vnbase::ConditionVariable wake_;
  vnbase::ConditionVariable renderedCondition_;
  std::map<std::string, Screen> screens_ VN_GUARDED_BY(mutex_);
  std::vector<std::string> order_ VN_GUARDED_BY(mutex_);
  // The device's orientation in the model state the screens were last synced with.
  DeviceOrientation syncedOrientation_ VN_GUARDED_BY(mutex_) = DeviceOrientation::portrait;
  Settings settings_ VN_GUARDED_BY(mutex_);
  unsigned idleFps_;
  std::uint32_t nextSurface_ VN_GUARDED_BY(mutex_) = 1;
  bool dirty_ VN_GUARDED_BY(mutex_) = true;
  bool running_ VN_GUARDED_BY(mutex_) = false;
  std::uint64_t requested_ VN_GUARDED_BY(mutex_) = 0;
  std::uint64_t rendered_ VN_GUARDED_BY(mutex_) = 0;
  // Touched by the rendering thread alone.
  std::vector<std::uint8_t> frame_;
  std::thread thread_;
};

}  // namespace vnsim::runtime
