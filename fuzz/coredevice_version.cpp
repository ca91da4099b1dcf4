// Feeds arbitrary texts, as a CoreDevice framework's "CFBundleVersion", to the version parser: it
// gives dotted numbers that spell the text, or SimulatorCoreDeviceError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VnSimulatorControl/CoreDevice/CoreDeviceVersion.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "fuzz/Amplification.h"

namespace {

// The version's numbers, one for each two bytes at most.
constexpr vn::fuzz::Allowance kAllowance{.held = 16, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto version = vn::CoreDeviceVersion::parse(text);
    if (version.string != text || version.components.empty()) __builtin_trap();
    std::string spelled;
    for (const auto component : version.components) {
      spelled += (spelled.empty() ? "" : ".") + std::to_string(component);
    }
    // Leading zeros are the only difference a number may spell.
    if (spelled.size() > text.size()) __builtin_trap();
  } catch (const vn::SimulatorCoreDeviceError&) {
  }
  return 0;
}
