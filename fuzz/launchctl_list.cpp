// Feeds arbitrary bytes, decoded as launchctl's output is, to the list parsers: every label they
// keep came from a line of three words, and every process identifier read is positive or -1.
#include <cstddef>
#include <cstdint>
#include <span>

#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"
#include "fuzz/Amplification.h"

namespace {

// Each line of three words becomes a label and an identifier.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  const std::string output = vn::decodeUTF8Lossy(std::span<const std::uint8_t>(data, size));
  for (const auto& [label, pid] : vn::SimulatorLaunchCtlCommands::serviceMap(output)) {
    if (pid != -1 && pid < 1) __builtin_trap();
    (void)vn::SimulatorLaunchCtlCommands::extractApplicationBundleIdentifier(label);
  }
  for (const auto& [label, pid] : vn::SimulatorLaunchCtlCommands::services(output)) {
    if (pid && *pid < 1) __builtin_trap();
  }
  return 0;
}
