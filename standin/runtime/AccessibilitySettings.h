// The device's accessibility toggles as its in-simulator programs read and write them. Each
// starts off; increase-contrast is read here but switched only by its device call.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

class AccessibilitySettings {
 public:
  AccessibilitySettings();

  // Absent for a name the device does not know.
  std::optional<bool> read(const std::string& name) const;
  // False for a name the device does not know or cannot write.
  bool write(const std::string& name, bool enabled);
  // Every setting and its state, for the device's dump.
  std::map<std::string, bool> all() const;
  // Called after a write, outside the lock (the screen redraws).
  void setOnChange(std::function<void()> onChange);

 private:
  mutable vnbase::Mutex mutex_;
  std::map<std::string, bool> values_;
  std::function<void()> onChange_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
