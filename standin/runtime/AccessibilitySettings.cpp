/*
 * Keeps the on/off settings by name, with one mutex shared by reads, writes and the change
 * callback. The constructor fixes the set of names: a write looks its name up and never adds one.
 */
#include "standin/runtime/AccessibilitySettings.h"

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

namespace {
constexpr const char* kReadOnly = "increase-contrast";
}

AccessibilitySettings::AccessibilitySettings()
    : values_{{"reduce-motion", false},
              {"reduce-transparency", false},
              {"button-shapes", false},
              {"voiceover", false},
              {kReadOnly, false}} {}

std::optional<bool> AccessibilitySettings::read(const std::string& name) const {
  vnbase::MutexLock guard(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool AccessibilitySettings::write(const std::string& name, bool enabled) {
  std::function<void()> onChange;
  {
    vnbase::MutexLock guard(mutex_);
    auto it = values_.find(name);
    // Both refusals leave before the value is stored, so a refused write never reaches the
    // callback.
    if (it == values_.end() || name == kReadOnly) return false;
    it->second = enabled;
    onChange = onChange_;
  }
  // Runs on the writer's thread, even when the new value equals the old one.
  if (onChange) onChange();
  return true;
}

void AccessibilitySettings::setOnChange(std::function<void()> onChange) {
  vnbase::MutexLock guard(mutex_);
  onChange_ = std::move(onChange);
}

std::map<std::string, bool> AccessibilitySettings::all() const {
  vnbase::MutexLock guard(mutex_);
  return values_;
}

}  // namespace vnsim::runtime
