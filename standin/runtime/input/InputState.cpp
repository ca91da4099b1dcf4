/*
 * Keeps the picture of what input has done to the device and tells one listener about changes.
 * Touches, buttons, keys, the lock and the orientation each edit the shared state under the mutex,
 * leave the locked scope, and then call changed(), which runs the listener. Readers go through
 * snapshot(), which copies the whole state, so drawing and dumping never hold the lock while they
 * work.
 */
#include "standin/runtime/input/InputState.h"

#include <nlohmann/json.hpp>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

namespace {

constexpr std::uint64_t kLeftShift = 225;
constexpr std::uint64_t kRightShift = 229;
constexpr std::uint64_t kEnter = 40;
constexpr std::uint64_t kBackspace = 42;

// The characters of a key on the US layout, without and with Shift; none for keys that type
// nothing.
std::optional<std::pair<char, char>> characterOf(std::uint64_t usage) {
  // Letters run in order from 4, so usage 6 is 'a' + 2, giving 'c' plain and 'C' with Shift.
  if (usage >= 4 && usage <= 29) {
    const char letter = static_cast<char>('a' + (usage - 4));
    return std::pair{letter, static_cast<char>(letter - 'a' + 'A')};
  }
  // The digit row starts at 1 and ends with 0: usage 30 gives '1' and '!', usage 39 gives '0' and
  // ')'.
  static constexpr char kDigits[] = "1234567890";
  static constexpr char kShiftedDigits[] = "!@#$%^&*()";
  if (usage >= 30 && usage <= 39) return std::pair{kDigits[usage - 30], kShiftedDigits[usage - 30]};
  switch (usage) {
    case 44:
      return std::pair{' ', ' '};
    case 45:
      return std::pair{'-', '_'};
    case 46:
      return std::pair{'=', '+'};
    case 47:
      return std::pair{'[', '{'};
    case 48:
      return std::pair{']', '}'};
    case 49:
      return std::pair{'\\', '|'};
    case 51:
      return std::pair{';', ':'};
    case 52:
      return std::pair{'\'', '"'};
    case 53:
      return std::pair{'`', '~'};
    case 54:
      return std::pair{',', '<'};
    case 55:
      return std::pair{'.', '>'};
    case 56:
      return std::pair{'/', '?'};
    default:
      return std::nullopt;
  }
}

nlohmann::json journalPointJSON(const std::optional<JournalPoint>& point) {
  if (!point) return nullptr;
  return nlohmann::json::array({point->x, point->y});
}

}  // namespace

void InputState::setOnChange(std::function<void()> changed) {
  vnbase::MutexLock guard(mutex_);
  onChange_ = std::move(changed);
}

void InputState::changed() {
  // The callback is copied under the lock and run after it is released, so a listener may call
  // snapshot() or json() without deadlocking on the mutex.
  std::function<void()> notify;
  {
    vnbase::MutexLock guard(mutex_);
    notify = onChange_;
  }
  if (notify) notify();
}

void InputState::touch(ContactPhase phase, JournalPoint pixel, std::optional<JournalPoint> pixelTwo) {
  {
    vnbase::MutexLock guard(mutex_);
    // A lift clears both fingers, whatever pixelTwo holds, and keeps only the first finger's last
    // pixel.
    if (phase == ContactPhase::end) {
      state_.finger.reset();
      state_.fingerTwo.reset();
      state_.lastLift = pixel;
    } else {
      if (phase == ContactPhase::start) ++state_.touchBegins;
      state_.finger = pixel;
      state_.fingerTwo = pixelTwo;
    }
  }
  changed();
}

bool InputState::button(std::uint64_t usage, bool down) {
  {
    vnbase::MutexLock guard(mutex_);
    std::uint32_t* count = nullptr;
    // An unknown usage returns before changed(), so the listener is not called. A release of a
    // known button counts nothing but still notifies and returns true.
    switch (usage) {
      case 0x40:
        count = &state_.homePresses;
        break;
      case 0x30:
        count = &state_.sidePresses;
        break;
      case 0xE9:
        count = &state_.volumeUpPresses;
        break;
      case 0xEA:
        count = &state_.volumeDownPresses;
        break;
      default:
        return false;
    }
    if (down) ++*count;
  }
  changed();
  return true;
}

void InputState::key(std::uint64_t usage, bool down) {
  {
    vnbase::MutexLock guard(mutex_);
    // Each Shift has its own flag, so letting go of one while the other is held keeps typing
    // shifted characters.
    if (usage == kLeftShift) leftShift_ = down;
    if (usage == kRightShift) rightShift_ = down;
    if (down) {
      // Counts every press, including Shift and keys that type nothing; releases are not counted.
      ++state_.keyEvents;
      if (usage == kBackspace) {
        // pop_back on an empty string is undefined, so Backspace with no text does nothing.
        if (!state_.text.empty()) state_.text.pop_back();
      } else if (usage == kEnter) {
        state_.text += '\n';
      } else if (auto characters = characterOf(usage)) {
        state_.text += (leftShift_ || rightShift_) ? characters->second : characters->first;
      }
    }
  }
  changed();
}

void InputState::lock() {
  {
    vnbase::MutexLock guard(mutex_);
    state_.locked = true;
  }
  changed();
}

void InputState::setDeviceOrientation(std::string orientation) {
  {
    vnbase::MutexLock guard(mutex_);
    state_.deviceOrientation = std::move(orientation);
  }
  changed();
}

InputState::Snapshot InputState::snapshot() const {
  vnbase::MutexLock guard(mutex_);
  return state_;
}

std::string InputState::json() const {
  const Snapshot state = snapshot();
  nlohmann::json object = {
      {"finger", journalPointJSON(state.finger)},
      {"fingerTwo", journalPointJSON(state.fingerTwo)},
      {"lastLift", journalPointJSON(state.lastLift)},
      {"touchBegins", state.touchBegins},
      {"homePresses", state.homePresses},
      {"sidePresses", state.sidePresses},
      {"volumeUpPresses", state.volumeUpPresses},
      {"volumeDownPresses", state.volumeDownPresses},
      {"keyEvents", state.keyEvents},
      {"text", state.text},
      {"locked", state.locked},
      {"deviceOrientation", state.deviceOrientation},
  };
  return object.dump();
}

}  // namespace vnsim::runtime
