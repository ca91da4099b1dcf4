// The host's CoreDevice version, which every request carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VnSimulatorControl/XPC/XPCEncoder.h"

namespace vn {

struct CoreDeviceVersion {
  std::string string;
  std::vector<std::uint64_t> components;

  // Dotted unsigned decimal numbers; throws SimulatorCoreDeviceError::unavailable otherwise.
  static CoreDeviceVersion parse(const std::string& text);
  // The "CFBundleVersion" of the host's CoreDevice framework; throws SimulatorCoreDeviceError.
  static CoreDeviceVersion installed();

  bool operator==(const CoreDeviceVersion&) const = default;
};

template <>
struct XPCCoding<CoreDeviceVersion> {
  static void encode(XPCEncoderImpl& encoder, const CoreDeviceVersion& version) {
    auto keyed = encoder.container();
    keyed.encode(version.components, "components");
    keyed.encode(static_cast<std::int64_t>(version.components.size()), "originalComponentsCount");
    keyed.encode(version.string, "stringValue");
  }
};

}  // namespace vn
