// A framebuffer surface in front of one screen of the simulator that can move everything
// registered on it to another screen: it forwards each display configuration to its
// registrations and, when it follows the active display, moves them to the screen that becomes
// active (or is coming in during a transition). Consumers register once and keep receiving
// surfaces and frames across display switches.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"
#include "vnbase/threading/Mutex.h"
#include "vnbase/threading/SharedMutex.h"

namespace vn {

class FollowingFramebufferSurface final : public FramebufferSurface,
                                          public std::enable_shared_from_this<FollowingFramebufferSurface> {
 public:
  enum class Movement { followsActiveDisplay, fixed };
  using ConfigurationStream = BufferedStream<SimulatorDisplayConfiguration>;
  // A new stream of the simulator's display configurations; callable from any thread.
  using Configurations = std::function<ConfigurationStream()>;
  // The surface of the screen with this unique identifier; callable from any thread.
  using Locate = std::function<Task<std::shared_ptr<FramebufferSurface>>(std::string uniqueID)>;

  // `known`, the configuration the screen was chosen by, reaches registrations before the first
  // one followed does: a consumer that mounts at once learns how the screen is turned.
  static std::shared_ptr<FollowingFramebufferSurface> make(
      std::optional<std::string> displayUniqueID, std::shared_ptr<FramebufferSurface> surface, Movement movement,
      Configurations configurations, Locate locate, Logger logger,
      std::optional<SimulatorDisplayConfiguration> known = std::nullopt);
  ~FollowingFramebufferSurface() override;

  IOSurfaceRef immediatelyAvailableSurface() override;
  // Replays the last configuration to the new registration at once (under the surface's lock:
  // the callback must not call back into this surface) and starts following on the first one.
  void registerCallbacks(const vnp::fnd::UUID& token, IOSurfaceChanged ioSurfaceChanged, FrameRendered frameRendered,
                         ConfigurationChanged configurationChanged) override;
  // The last one stops following; the last configuration is kept for the next registration.
  void unregisterCallbacks(const vnp::fnd::UUID& token) override;

  // The unique identifier of the screen the registrations live on, if it has one.
  std::optional<std::string> currentDisplayUniqueID();

 private:
  // Open while its screen is the current one; late callbacks of an old screen find it closed.
  struct Gate {
    vnbase::SharedMutex lock;
    bool open VN_GUARDED_BY(lock) = true;
    template <typename Call>
    void pass(Call&& call) {
      vnbase::SharedLock guard(lock);
      if (open) call();
    }
    // Waits for the calls under way, so none lands once it returns.
    void close() {
      vnbase::ExclusiveLock guard(lock);
      open = false;
    }
  };
  struct Screen {
    std::optional<std::string> uniqueID;
    std::shared_ptr<FramebufferSurface> surface;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  };
  struct Registration {
    IOSurfaceChanged ioSurfaceChanged;
    FrameRendered frameRendered;
    ConfigurationChanged configurationChanged;
  };
  struct TokenOrder {
    bool operator()(const vnp::fnd::UUID& a, const vnp::fnd::UUID& b) const { return a.bytes() < b.bytes(); }
  };

  FollowingFramebufferSurface(Screen screen, Movement movement, Configurations configurations, Locate locate,
                              Logger logger, std::optional<SimulatorDisplayConfiguration> known);

  static void registerOn(const Registration& registration, const vnp::fnd::UUID& token, const Screen& screen);
  static Task<void> follow(std::weak_ptr<FollowingFramebufferSurface> weak);
  // Handles one configuration; false when the loop must end.
  Task<bool> handle(SimulatorDisplayConfiguration configuration);
  // Moves every registration to the screen, or throws and leaves them all where they were.
  void move(Screen to);

  vnbase::Mutex lock_;
  Screen screen_ VN_GUARDED_BY(lock_);
  std::map<vnp::fnd::UUID, Registration, TokenOrder> registrations_ VN_GUARDED_BY(lock_);
  std::optional<SimulatorDisplayConfiguration> configuration_ VN_GUARDED_BY(lock_);
  std::optional<TaskHandle<void>> follow_ VN_GUARDED_BY(lock_);
  const Movement movement_;
  const Configurations configurations_;
  const Locate locate_;
  const Logger logger_;
  const Strand strand_;
};

}  // namespace vn
