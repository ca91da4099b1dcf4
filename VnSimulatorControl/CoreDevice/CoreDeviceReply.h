// The reply envelope of a CoreDevice action: the action's output, or the provider's error.
#pragma once

#include <cstdint>
#include <string>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/XPC/XPCDecoder.h"

namespace vn {

struct CoreDeviceReply {
  struct ProviderError {
    std::string domain;
    std::int64_t code = 0;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("domain", self.domain);
      c.field("code", self.code);
    }
  };

  // The output type of actions whose output is not used: any dictionary.
  struct CoreDeviceEmptyOutput {};

  template <class Output>
  struct Envelope {
    Output output;
  };
};

template <>
struct XPCCoding<CoreDeviceReply::CoreDeviceEmptyOutput> {
  static CoreDeviceReply::CoreDeviceEmptyOutput decode(const XPCDecoderImpl& decoder) {
    decoder.container();
    return {};
  }
};

template <class Output>
struct XPCCoding<CoreDeviceReply::Envelope<Output>> {
  // A provider error wins over any output beside it.
  static CoreDeviceReply::Envelope<Output> decode(const XPCDecoderImpl& decoder) {
    auto keyed = decoder.container();
    if (keyed.contains("CoreDevice.error")) {
      auto error = keyed.decode<CoreDeviceReply::ProviderError>("CoreDevice.error");
      throw SimulatorCoreDeviceError(
          SimulatorCoreDeviceError::Unavailable{error.domain + " (" + std::to_string(error.code) + ")"});
    }
    return {keyed.decode<Output>("CoreDevice.output")};
  }
};

}  // namespace vn
