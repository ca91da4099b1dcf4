/*
 * Provides one lazily built loader per framework group and reads the version of the CoreSimulator
 * that is loaded. Each accessor binds a function-local static to its loader, so concurrent first
 * calls still build just one and later calls return the same reference.
 */
#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"

#include "VnControlCore/Xcode/FrameworkLoader.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

// Leaked on purpose: a loader lives as long as the process, past the other statics that use it.
const std::shared_ptr<FrameworkLoading>& loaderOf(WeakFramework framework) {
  // Each call allocates another loader, so the accessors must keep the returned reference in a
  // static rather than call this every time.
  return *new std::shared_ptr<FrameworkLoading>(
      std::make_shared<FrameworkLoader>("VnSimulatorControl", std::vector<WeakFramework>{std::move(framework)}));
}

}  // namespace

const std::shared_ptr<FrameworkLoading>& SimulatorControlFrameworkLoader::essentialFrameworks() {
  static const auto& loader = loaderOf(WeakFramework::coreSimulator());
  return loader;
}

const std::shared_ptr<FrameworkLoading>& SimulatorControlFrameworkLoader::accessibilityFrameworks() {
  static const auto& loader = loaderOf(WeakFramework::accessibilityPlatformTranslation());
  return loader;
}

const std::shared_ptr<FrameworkLoading>& SimulatorControlFrameworkLoader::xcodeFrameworks() {
  static const auto& loader = loaderOf(WeakFramework::simulatorKit());
  return loader;
}

std::optional<std::string> SimulatorControlFrameworkLoader::loadedCoreSimulatorVersion() {
  auto cls = vnp::objc::lookUpClass("SimDevice");
  if (!cls) return std::nullopt;
  // Going through the class gives the bundle its code was loaded from, not whichever copy a search
  // by path would find.
  auto bundle = vnp::fnd::Bundle::bundleForClass(*cls);
  if (!bundle) return std::nullopt;
  const auto& info = bundle->infoDictionary();
  auto version = info.find("CFBundleVersion");
  if (version == info.end() || !version->second.get<std::string>()) return std::nullopt;
  return *version->second.get<std::string>();
}

}  // namespace vn
