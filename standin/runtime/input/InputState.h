// What the device's input paths change: fingers on the panel, button and key counts, the typed
// text, the lock and the device orientation. The screen draws from it; test control dumps it.
// Every path reaches it from the service queue, the renderer from its own thread, so it keeps
// its fields under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "standin/runtime/input/InputJournal.h"
#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

enum class ContactPhase { start, position, end };

class InputState {
 public:
  struct Snapshot {
    std::optional<JournalPoint> finger;     // panel pixels of the first finger while down
    std::optional<JournalPoint> fingerTwo;  // the second finger of a two-finger touch
    std::optional<JournalPoint> lastLift;
    std::uint32_t touchBegins = 0;
    std::uint32_t homePresses = 0;
    std::uint32_t sidePresses = 0;
    std::uint32_t volumeUpPresses = 0;
    std::uint32_t volumeDownPresses = 0;
    std::uint32_t keyEvents = 0;
    std::string text;
    bool locked = false;
    std::string deviceOrientation = "portrait";
  };

  // Called after every change, outside the lock.
  void setOnChange(std::function<void()> changed);

  void touch(ContactPhase phase, JournalPoint pixel, std::optional<JournalPoint> pixelTwo);
  // A consumer-page button; false for a usage the device has no button for.
  bool button(std::uint64_t usage, bool down);
  // A keyboard usage: typing with the US layout, Shift held by usages 225 and 229.
  void key(std::uint64_t usage, bool down);
  void lock();
  void setDeviceOrientation(std::string orientation);

  Snapshot snapshot() const;
  // The input fields of the device's dump, one JSON object.
  std::string json() const;

 private:
  void changed();

  mutable vnbase::Mutex mutex_;
  Snapshot state_;
  bool leftShift_ = false;
  bool rightShift_ = false;
  std::function<void()> onChange_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
