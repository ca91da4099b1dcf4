#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"

#include <mutex>

#include "VnControlCore/Xcode/FrameworkLoader.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

constexpr const char* kLoaderName = "VnSimulatorControl";

std::mutex& overrideMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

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

void SimulatorControlFrameworkLoader::setEssentialFrameworksForTesting(std::shared_ptr<FrameworkLoading> loader) {
  std::lock_guard lock(overrideMutex());
  essentialOverride() = std::move(loader);
}

std::optional<std::string> SimulatorControlFrameworkLoader::loadedCoreSimulatorVersion() {
  auto cls = vnp::objc::lookUpClass("SimDevice");
  if (!cls) return std::nullopt;
  auto bundle = vnp::fnd::Bundle::bundleForClass(*cls);
  if (!bundle) return std::nullopt;
  const auto& info = bundle->infoDictionary();
  auto version = info.find("CFBundleVersion");
  if (version == info.end() || !version->second.get<std::string>()) return std::nullopt;
  return *version->second.get<std::string>();
}

}  // namespace vn
