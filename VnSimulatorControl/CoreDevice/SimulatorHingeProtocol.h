// The message shapes of a CoreDevice hinge-angle stream: the stream request (written) and the
// pushed events with their angle samples (read). Nothing sends them yet; the shapes are fixed so
// that whoever does speaks the same wire format.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnSimulatorControl/CoreDevice/CoreDeviceRequest.h"
#include "VnSimulatorControl/XPC/XPCDecoder.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"
#include "vnp/fnd/UUID.h"

namespace vn {

struct SimulatorHingeProtocol {
  // Written as the two-element sequence [int64 0, uint64 attoseconds].
  struct Duration {
    std::uint64_t attoseconds = 0;
  };

  struct Unit {
    struct Converter {
      double coefficient = 0;
      double constant = 0;
      template <class C, class S>
      static void codingFields(C& c, S& self) {
        c.field("coefficient", self.coefficient);
        c.field("constant", self.constant);
      }
    };
    std::string symbol;
    Converter converter;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("symbol", self.symbol);
      c.field("converter", self.converter);
    }
  };

  struct Measurement {
    double value = 0;
    Unit unit;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("value", self.value);
      c.field("unit", self.unit);
    }
  };

  struct StreamActualInput {
    Measurement changeThreshold;
    Duration updateInterval;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("changeThreshold", self.changeThreshold);
      c.field("updateInterval", self.updateInterval);
    }
  };
  using StreamInput = CoreDeviceStreamInput<StreamActualInput>;

  // One angle sample: valid with its time stamp and the angle, or the decoding error met
  // reading the angle; or invalid.
  struct Sample {
    struct Valid {
      double timestamp = 0;
      std::variant<Measurement, std::exception_ptr> angle;
    };
    struct Invalid {};
    std::variant<Valid, Invalid> value;
  };
  using StreamEvent = CoreDeviceStreamEvent<Sample>;
};

template <>
struct XPCCoding<SimulatorHingeProtocol::Duration> {
  static void encode(XPCEncoderImpl& encoder, const SimulatorHingeProtocol::Duration& duration) {
    auto list = encoder.unkeyedContainer();
    list.encode(std::int64_t{0});
    list.encode(duration.attoseconds);
  }
};

template <>
struct XPCCoding<SimulatorHingeProtocol::Sample> {
  // "isAngleValid" false: invalid, nothing else read. True: "timestamp", then "angle", whose
  // decoding error is kept in the sample instead of failing the event.
  static SimulatorHingeProtocol::Sample decode(const XPCDecoderImpl& decoder);
};

}  // namespace vn
