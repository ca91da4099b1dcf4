/*
 * Decodes one hinge sample, failing on a bad validity flag or time stamp but keeping a bad angle
 * inside the sample.
 */
#include "VnSimulatorControl/CoreDevice/SimulatorHingeProtocol.h"

#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

SimulatorHingeProtocol::Sample XPCCoding<SimulatorHingeProtocol::Sample>::decode(const XPCDecoderImpl& decoder) {
  using Sample = SimulatorHingeProtocol::Sample;
  auto keyed = decoder.container();
  if (!keyed.decode<bool>("isAngleValid")) return Sample{Sample::Invalid{}};
  // The null pointer fills the slot until the angle or its decoding error replaces it.
  Sample::Valid valid{keyed.decode<double>("timestamp"), std::exception_ptr()};
  try {
    valid.angle = keyed.decode<SimulatorHingeProtocol::Measurement>("angle");
  } catch (const XPCDecodingError&) {
    valid.angle = std::current_exception();
  }
  return Sample{std::move(valid)};
}

}  // namespace vn
