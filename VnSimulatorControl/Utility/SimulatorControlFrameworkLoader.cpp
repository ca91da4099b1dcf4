/*
 * Hands out process-wide framework loaders, each built on its first use and never destroyed. Only
 * the essential one can be replaced, and its override is looked up on every call, ahead of the
 * built-in loader.
 */
#include "VnSimulatorControl/Utility/SimulatorControlFrameworkLoader.h"

#include <mutex>

#include "VnControlCore/Utility/FrameworkLoader.h"

namespace vn {

namespace {

constexpr const char* kLoaderName = "VnSimulatorControl";

// Allocated once and never freed, so it stays usable while other statics are being destroyed at
// exit.
std::mutex& overrideMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Returns the slot itself, so callers must hold overrideMutex() while they use the reference.
std::shared_ptr<FrameworkLoading>& essentialOverride() {
  static auto* loader = new std::shared_ptr<FrameworkLoading>();
  return *loader;
}

}  // namespace

FrameworkLoading& SimulatorControlFrameworkLoader::essentialFrameworks() {
  {
    std::lock_guard lock(overrideMutex());
    if (const auto& loader = essentialOverride()) return *loader;
  }
  // Built outside the lock, so the mutex guards the override slot alone.
  static auto* loader = new FrameworkLoader(kLoaderName, {WeakFramework::coreSimulator()});
  return *loader;
}

FrameworkLoading& SimulatorControlFrameworkLoader::accessibilityFrameworks() {
  static auto* loader = new FrameworkLoader(kLoaderName, {WeakFramework::accessibilityPlatformTranslation()});
  return *loader;
}

FrameworkLoading& SimulatorControlFrameworkLoader::xcodeFrameworks() {
  static auto* loader = new FrameworkLoader(kLoaderName, {WeakFramework::simulatorKit()});
  return *loader;
}

// A null loader clears the override, and essentialFrameworks() falls back to the built-in one.
void SimulatorControlFrameworkLoader::setEssentialFrameworksForTesting(std::shared_ptr<FrameworkLoading> loader) {
  std::lock_guard lock(overrideMutex());
  essentialOverride() = std::move(loader);
}

}  // namespace vn
