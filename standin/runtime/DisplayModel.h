// The displays of the booted device: what its display report tells, what its touchscreen services
// name, and what the renderer draws. The device orientation turns the integrated displays through
// one table here; external displays stay upright. Every change is told to the observers (the
// display-update pushes, the renderer) after the model's lock is released, on the thread that made
// it. Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"

namespace vnsim::runtime {

// Numbered as the device's motion state numbers them.
enum class DeviceOrientation { portrait = 1, portraitUpsideDown = 2, landscapeLeft = 3, landscapeRight = 4 };

// "portrait", "portraitUpsideDown", "landscapeLeft", "landscapeRight".
const char* orientationText(DeviceOrientation orientation);
std::optional<DeviceOrientation> orientationFromText(const std::string& text);

// How the display report tells activity.
enum class DisplayReportStyle {
  displays,         // "active" and "backlightState" on every display
  legacy,           // neither: an older CoreDevice
  unknownActivity,  // no "active"; integrated displays with backlight "unknown"
};

const char* reportStyleText(DisplayReportStyle style);
std::optional<DisplayReportStyle> reportStyleFromText(const std::string& text);

struct ModelDisplay {
  // Never reused within one boot; the main display is 0.
  std::uint32_t index = 0;
  // Stable per device and display index.
  std::string identity;
  std::string name;
  bool integrated = true;
  bool primary = false;
  // Unrotated, in pixels.
  std::int64_t widthPixels = 0;
  std::int64_t heightPixels = 0;
  std::int64_t pointScale = 1;
  bool active = false;
  // "activeOn", "activeDimmed", "off" or "inactiveOn".
  std::string backlightState = "off";
  // "rot0", "rot90", "rot180" or "rot270".
  std::string rotation = "rot0";

  // The touchscreen service of an integrated display on a device with touchscreens: 257 + index.
  std::optional<std::uint64_t> touchscreenServiceID;
};

// The whole model at one moment.
struct DisplaySnapshot {
  DeviceOrientation orientation = DeviceOrientation::portrait;
  DisplayReportStyle reportStyle = DisplayReportStyle::displays;
  std::vector<ModelDisplay> displays;
  // The display a transition is moving to, while one lasts.
  std::optional<std::string> incoming;
};

class DisplayModel : public std::enable_shared_from_this<DisplayModel> {
 public:
  struct MainScreen {
    std::int64_t widthPixels = 0;
    std::int64_t heightPixels = 0;
    double scale = 1;
  };
  using Observer = std::function<void()>;

  // The device's main display, integrated, active and primary. Transitions settle on the queue, so
  // the model is to be owned by a shared pointer.
  DisplayModel(std::string udid, MainScreen mainScreen, bool hasTouchscreens, vnp::dispatch::Queue queue);

  DisplaySnapshot snapshot() const;
  std::optional<ModelDisplay> display(const std::string& identity) const;
  DeviceOrientation orientation() const;

  // A new inactive display, of the main screen's size and scale unless given; its identity.
  std::string addDisplay(bool integrated, std::optional<MainScreen> size = std::nullopt);
  // False when no display has the identity or it is the main display.
  bool removeDisplay(const std::string& identity);
  // Makes the display active and, when it is integrated, every other integrated display inactive.
  bool setActive(const std::string& identity);
  // The layout moves to the display: the active integrated displays dim without being active, the
  // display becomes active, and after the duration the dimmed ones go off. False when no display
  // has the identity.
  bool transition(const std::string& identity, std::chrono::milliseconds duration);
  // The one way the device turns: every orientation route of the device ends here.
  void setOrientation(DeviceOrientation orientation);
  void setReportStyle(DisplayReportStyle style);

  // {"orientation": ..., "reportStyle": ..., "displays": [...]} for test control's dump.
  nlohmann::json dump() const;

  // Called after every change; the token removes it.
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);

 private:
  void changed();
  void settleTransition(std::uint64_t transition);
  std::string identityFor(std::uint32_t index) const;
  std::string rotationOf(const ModelDisplay& display) const VN_REQUIRES(mutex_);

  const std::string udid_;
  const MainScreen mainScreen_;
  const bool hasTouchscreens_;
  vnp::dispatch::Queue queue_;

  mutable vnbase::Mutex mutex_;
  DisplaySnapshot state_ VN_GUARDED_BY(mutex_);
  std::uint32_t nextIndex_ VN_GUARDED_BY(mutex_) = 1;
  // Numbers transitions, so that a timer settles only its own.
  std::uint64_t transitionCount_ VN_GUARDED_BY(mutex_) = 0;
  std::map<std::uint64_t, Observer> observers_ VN_GUARDED_BY(mutex_);
  std::uint64_t nextObserver_ VN_GUARDED_BY(mutex_) = 1;
};

}  // namespace vnsim::runtime
