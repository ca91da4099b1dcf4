/*
 * Finds the simulator application for a developer directory and describes it. read() does the work
 * on each call, while selected() runs it once for the directory XcodeConfiguration gives and then
 * serves the stored outcome. A later change of directory, or a bundle put in place afterwards, is
 * therefore not noticed by selected() in the same process.
 */
#include "VnControlCore/Applications/SimulatorApp.h"

#include <variant>

#include "VnControlCore/Applications/BundleDescriptorError.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"

namespace vn {

BundleDescriptor SimulatorApp::read(const std::string& developerDirectory) {
  std::string path = vnp::fnd::appendingPathComponent(vnp::fnd::deletingLastPathComponent(developerDirectory),
                                                      "Applications/DeviceHub.app");
  // The choice rests on existence alone: a DeviceHub.app that is there but cannot be opened fails
  // below, without falling back to Simulator.app.
  if (!vnp::fnd::fileExists(path)) {
    path = vnp::fnd::appendingPathComponent(developerDirectory, "Applications/Simulator.app");
  }
  auto bundle = vnp::fnd::Bundle::bundleWithPath(path);
  if (!bundle) throw BundleDescriptorError(BundleDescriptorError::SimulatorAppLoadFailed{path});
  return BundleDescriptor(BundleDescriptor::bundleNameForBundle(*bundle),
                          bundle->bundleIdentifier().value_or("com.apple.iphonesimulator"), path, std::nullopt);
}

const BundleDescriptor& SimulatorApp::selected() {
  // A failure is kept as well: the value is worked out once per process either way.
  static const auto value = []() -> std::variant<BundleDescriptor, std::exception_ptr> {
    try {
      return read(XcodeConfiguration::developerDirectory());
    } catch (...) {
      // An exception leaving the initializer would leave the static unset, and the next call would
      // try again.
      return std::current_exception();
    }
  }();
  if (const auto* failure = std::get_if<std::exception_ptr>(&value)) std::rethrow_exception(*failure);
  return std::get<BundleDescriptor>(value);
}

}  // namespace vn
