/*
 * Holds the displays of one device with their orientation and report style, and tells observers
 * when something changes. Methods that change the state do so under the mutex, release it and then
 * call changed, which runs the observers; these get no arguments and can read the new state
 * through snapshot. A timed transition has two halves, the switch itself and a later settling step
 * on the queue, tied together by a running number so that a newer switch cancels an older settling
 * step.
 */
#include "standin/runtime/DisplayModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

namespace {

// The order must follow the enum, whose values start at 1: a text's position is the value less 1,
// so landscapeLeft with value 3 sits at position 2. Reordering one without the other breaks both
// conversions.
constexpr std::array<const char*, 4> kOrientationTexts{"portrait", "portraitUpsideDown", "landscapeLeft",
                                                       "landscapeRight"};
// Here the enum values start at 0, so the position is the value itself, without the shift the
// orientations need.
constexpr std::array<const char*, 3> kReportStyleTexts{"displays", "legacy", "unknownActivity"};

// How the integrated displays turn with the device, as the user sees them. Turning the device to
// the left (landscapeLeft) brings the panel's right edge to the top of what the user sees: a
// counterclockwise turn, whose top edge is the unrotated right edge. Turning it to the right is
// the clockwise turn, whose top edge is the unrotated left edge.
const char* rotationFor(DeviceOrientation orientation) {
  switch (orientation) {
    case DeviceOrientation::portrait:
      return "rot0";
    case DeviceOrientation::portraitUpsideDown:
      return "rot180";
    case DeviceOrientation::landscapeLeft:
      return "rot270";
    case DeviceOrientation::landscapeRight:
      return "rot90";
  }
  // Reached only by a number cast to the enum that matches none of its names; it is then treated
  // as unrotated.
  return "rot0";
}

// The 64-bit FNV-1a hash: each byte is mixed in by XOR before the multiplication, which wraps
// around by design. Passing an earlier result as the second argument continues from it, so two
// hashes can be chained. The unsigned loop variable keeps bytes above 127 from being
// sign-extended, which would change the result.
std::uint64_t fnv1a(const std::string& text, std::uint64_t hash = 0xcbf29ce484222325ULL) {
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

// Needs a value from 1 to 4, since the value less 1 is used directly as the array index.
const char* orientationText(DeviceOrientation orientation) {
  return kOrientationTexts[static_cast<std::size_t>(orientation) - 1];
}

// The comparison is exact, including case; any other text gives nothing, and the caller decides
// what to do with it.
std::optional<DeviceOrientation> orientationFromText(const std::string& text) {
  for (std::size_t i = 0; i < kOrientationTexts.size(); ++i) {
    if (text == kOrientationTexts[i]) return static_cast<DeviceOrientation>(i + 1);
  }
  return std::nullopt;
}

const char* reportStyleText(DisplayReportStyle style) { return kReportStyleTexts[static_cast<std::size_t>(style)]; }

std::optional<DisplayReportStyle> reportStyleFromText(const std::string& text) {
  for (std::size_t i = 0; i < kReportStyleTexts.size(); ++i) {
    if (text == kReportStyleTexts[i]) return static_cast<DisplayReportStyle>(i);
  }
  return std::nullopt;
}

DisplayModel::DisplayModel(std::string udid, MainScreen mainScreen, bool hasTouchscreens, vnp::dispatch::Queue queue)
    : udid_(std::move(udid)), mainScreen_(mainScreen), hasTouchscreens_(hasTouchscreens), queue_(std::move(queue)) {
  ModelDisplay main;
  main.index = 0;
  main.identity = identityFor(0);
  main.name = "Built-in Display";
  main.integrated = true;
  main.primary = true;
  main.widthPixels = mainScreen_.widthPixels;
  main.heightPixels = mainScreen_.heightPixels;
  // Rounds to the nearest whole scale and never goes below 1: 2.6 becomes 3, while 0.4 rounds to 0
  // and is raised to 1.
  main.pointScale = std::max<std::int64_t>(1, std::llround(mainScreen_.scale));
  main.active = true;
  main.backlightState = "activeOn";
  if (hasTouchscreens_) main.touchscreenServiceID = 257;
  state_.displays.push_back(std::move(main));
}

// Derives the identity from the device's udid and the index alone, so the same device gives the
// same display the same identity in every run. The second hash starts from the first, and together
// they supply all 128 bits of the text.
std::string DisplayModel::identityFor(std::uint32_t index) const {
  const std::uint64_t high = fnv1a(udid_ + "/display/" + std::to_string(index));
  const std::uint64_t low = fnv1a(std::to_string(index), high);
  // Room for 8, 4, 4, 4 and 12 hex digits, four hyphens and the closing zero: 32 + 4 + 1 = 37.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

// Reads the orientation without locking, so callers must already hold the mutex, as addDisplay and
// setOrientation do. External displays do not turn with the device.
std::string DisplayModel::rotationOf(const ModelDisplay& display) const {
  return display.integrated ? rotationFor(state_.orientation) : "rot0";
}

DisplaySnapshot DisplayModel::snapshot() const {
  vnbase::MutexLock guard(mutex_);
  return state_;
}

std::optional<ModelDisplay> DisplayModel::display(const std::string& identity) const {
  vnbase::MutexLock guard(mutex_);
  for (const auto& display : state_.displays) {
    if (display.identity == identity) return display;
  }
  return std::nullopt;
}

DeviceOrientation DisplayModel::orientation() const {
  vnbase::MutexLock guard(mutex_);
  return state_.orientation;
}

std::string DisplayModel::addDisplay(bool integrated, std::optional<MainScreen> size) {
  std::string identity;
  {
    vnbase::MutexLock guard(mutex_);
    const MainScreen screen = size.value_or(mainScreen_);
    ModelDisplay display;
    // Removing a display does not give its index back, so a display added later gets a new index
    // and with it a new identity.
    display.index = nextIndex_++;
    display.identity = identityFor(display.index);
    display.integrated = integrated;
    display.name = (integrated ? "Built-in Display " : "External Display ") + std::to_string(display.index);
    display.widthPixels = screen.widthPixels;
    display.heightPixels = screen.heightPixels;
    display.pointScale = std::max<std::int64_t>(1, std::llround(screen.scale));
    display.rotation = rotationOf(display);
    // The number follows the index: the main display has 257, so an integrated display with index
    // 2 gets 259. External displays get none.
    if (integrated && hasTouchscreens_) display.touchscreenServiceID = 257 + display.index;
    identity = display.identity;
    state_.displays.push_back(std::move(display));
  }
  // Must come after the block above has released the mutex, because changed locks it again.
  changed();
  return identity;
}

bool DisplayModel::removeDisplay(const std::string& identity) {
  {
    vnbase::MutexLock guard(mutex_);
    auto& displays = state_.displays;
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.identity == identity; });
    // The main display, index 0, cannot be removed; the answer is the same false as for an unknown
    // identity, and observers are not called.
    if (it == displays.end() || it->index == 0) return false;
    displays.erase(it);
    if (state_.incoming == identity) state_.incoming.reset();
  }
  changed();
  return true;
}

bool DisplayModel::setActive(const std::string& identity) {
  {
    vnbase::MutexLock guard(mutex_);
    auto& displays = state_.displays;
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.identity == identity; });
    if (it == displays.end()) return false;
    // Only one integrated display is left active, so the others are switched off first. External
    // displays keep their state, and activating an external one leaves the integrated ones alone.
    if (it->integrated) {
      for (auto& display : displays) {
        if (!display.integrated) continue;
        display.active = false;
        display.backlightState = "off";
      }
    }
    // Set after the loop, which has also switched off the chosen display if it is integrated.
    it->active = true;
    it->backlightState = "activeOn";
    state_.incoming.reset();
    // Makes a settling step that is still waiting out of date: if transition 4 is pending, the
    // count becomes 5 and the step for 4 does nothing.
    ++transitionCount_;
  }
  changed();
  return true;
}

// Switches to the display at once but leaves the integrated ones it replaces dimmed; they go off
// when the duration has passed. Until then the incoming identity marks the transition as running.
bool DisplayModel::transition(const std::string& identity, std::chrono::milliseconds duration) {
  std::uint64_t number = 0;
  {
    vnbase::MutexLock guard(mutex_);
    auto& displays = state_.displays;
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.identity == identity; });
    if (it == displays.end()) return false;
    for (auto& display : displays) {
      if (display.identity == identity || !display.integrated || !display.active) continue;
      display.active = false;
      display.backlightState = "activeDimmed";
    }
    it->active = true;
    it->backlightState = "activeOn";
    state_.incoming = identity;
    number = ++transitionCount_;
  }
  // The weak pointer keeps a pending timer from prolonging the model's life; if the model is gone,
  // nothing happens. This works only while the model is owned by a shared_ptr, since
  // weak_from_this is otherwise empty. The number is copied so the step can tell later whether it
  // is still the latest.
  queue_.asyncAfter(duration, [weak = weak_from_this(), number] {
    if (auto self = weak.lock()) self->settleTransition(number);
  });
  changed();
  return true;
}

void DisplayModel::settleTransition(std::uint64_t transition) {
  {
    vnbase::MutexLock guard(mutex_);
    // Only the latest transition may settle. If A to B is number 1 and B to C starts before it
    // ends as number 2, A and B are both dimmed; step 1 returns here and step 2 turns both off.
    if (transition != transitionCount_ || !state_.incoming) return;
    for (auto& display : state_.displays) {
      if (display.backlightState == "activeDimmed") display.backlightState = "off";
    }
    state_.incoming.reset();
  }
  changed();
}

void DisplayModel::setOrientation(DeviceOrientation orientation) {
  {
    vnbase::MutexLock guard(mutex_);
    state_.orientation = orientation;
    // The rotation is stored in each display, so it has to be worked out again here, after the
    // orientation has changed.
    for (auto& display : state_.displays) display.rotation = rotationOf(display);
  }
  changed();
}

void DisplayModel::setReportStyle(DisplayReportStyle style) {
  {
    vnbase::MutexLock guard(mutex_);
    state_.reportStyle = style;
  }
  changed();
}

// Works on a copy of the state, so the mutex is not held while the JSON is built. The touchscreen
// number and the incoming identity are left out when absent, not written as null.
nlohmann::json DisplayModel::dump() const {
  const auto state = snapshot();
  auto displays = nlohmann::json::array();
  for (const auto& display : state.displays) {
    nlohmann::json entry{
        {"identity", display.identity},
        {"index", display.index},
        {"name", display.name},
        {"integrated", display.integrated},
        {"primary", display.primary},
        {"widthPixels", display.widthPixels},
        {"heightPixels", display.heightPixels},
        {"pointScale", display.pointScale},
        {"active", display.active},
        {"backlightState", display.backlightState},
        {"rotation", display.rotation},
    };
    if (display.touchscreenServiceID) entry["touchscreenServiceID"] = *display.touchscreenServiceID;
    displays.push_back(std::move(entry));
  }
  nlohmann::json result{
      {"orientation", orientationText(state.orientation)},
      {"reportStyle", reportStyleText(state.reportStyle)},
      {"displays", std::move(displays)},
  };
  if (state.incoming) result["incoming"] = *state.incoming;
  return result;
}

// The returned token is the only handle for removeObserver, so the caller has to keep it.
std::uint64_t DisplayModel::addObserver(Observer observer) {
  vnbase::MutexLock guard(mutex_);
  const auto token = nextObserver_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void DisplayModel::removeObserver(std::uint64_t token) {
  vnbase::MutexLock guard(mutex_);
  observers_.erase(token);
}

void DisplayModel::changed() {
  // The observers are copied and then called without the lock, so they may read the model or add
  // and remove observers. In return, one that is removed while a round is running can still be
  // called in that round. They run on the thread that made the change, which is the queue's when a
  // transition settles.
  std::vector<Observer> observers;
  {
    vnbase::MutexLock guard(mutex_);
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer();
}

}  // namespace vnsim::runtime
