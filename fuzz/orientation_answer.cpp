// Feeds arbitrary bytes to the reader of the guest's `orientation get` output: an orientation, the
// decoding error or the unrecognized-orientation error, nothing else.
#include <cstddef>
#include <cstdint>

#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorServices/Commands/SimulatorOrientationCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vn::SimulatorOrientationCommands::guestAnswer(vn::ByteView(data, size));
  } catch (const vn::JSONDecodingError&) {
  } catch (const vn::SimulatorCoreDeviceError&) {
  }
  return 0;
}
