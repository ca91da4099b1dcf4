/*
 * Reads the version of the host's CoreDevice framework from its bundle and splits it into numbers,
 * refusing malformed text so that no partly parsed version reaches a request.
 */
#include "VnSimulatorControl/CoreDevice/CoreDeviceVersion.h"

#include <charconv>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "vnp/fnd/Bundle.h"

namespace vn {

// Walks the text from dot to dot: "12.3.4" gives {12, 3, 4} and keeps the original string beside
// them. Empty text yields one empty piece and is refused.
CoreDeviceVersion CoreDeviceVersion::parse(const std::string& text) {
  CoreDeviceVersion version{text, {}};
  bool everyPieceConverted = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('.', start);
    std::string_view piece(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    std::uint64_t number = 0;
    auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The whole piece must be consumed, so "3a" fails although from_chars reads the 3. An empty
    // piece, as in "1..2", a sign, or a number beyond 64 bits fails too.
    if (!piece.empty() && error == std::errc() && rest == piece.data() + piece.size()) {
      version.components.push_back(number);
    } else {
      everyPieceConverted = false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (version.components.empty() || !everyPieceConverted) {
    throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"Invalid CoreDevice version " + text});
  }
  return version;
}

CoreDeviceVersion CoreDeviceVersion::installed() {
  auto bundle = vnp::fnd::Bundle::bundleWithPath("/Library/Developer/PrivateFrameworks/CoreDevice.framework");
  const std::string* text = nullptr;
  if (bundle) {
    const auto& info = bundle->infoDictionary();
    if (auto it = info.find("CFBundleVersion"); it != info.end()) text = it->second.get<std::string>();
  }
  // Covers a missing bundle, a missing key and a value that is not a string alike.
  if (!text) throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"CoreDevice version metadata"});
  return parse(*text);
}

}  // namespace vn
