// Feeds arbitrary bytes to the reader of the guest's `orientation get` output: an orientation, the
// decoding error or the unrecognized-orientation error, nothing else.
#include <cstddef>
#include <cstdint>

#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorServices/Commands/SimulatorOrientationCommands.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    vn::SimulatorOrientationCommands::guestAnswer(vn::ByteView(data, size));
  } catch (const vn::JSONDecodingError&) {
  } catch (const vn::SimulatorCoreDeviceError&) {
  }
  return 0;
}
