// The one error of every CoreDevice road, and its conversions from connection and decoding
// failures.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

class SimulatorCoreDeviceError : public Error, public SimulatorFailureClassifying {
 public:
  // Each `text` names what failed, after the case's own words.
  struct Unsupported {
    std::string text;
    bool operator==(const Unsupported&) const = default;
  };
  struct Unavailable {
    std::string text;
    bool operator==(const Unavailable&) const = default;
  };
  struct Malformed {
    std::string text;
    bool operator==(const Malformed&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  using Case = std::variant<Unsupported, Unavailable, Malformed, TimedOut>;

  explicit SimulatorCoreDeviceError(Case errorCase);

  static SimulatorCoreDeviceError unsupported(std::string text);
  static SimulatorCoreDeviceError unavailable(std::string text);
  static SimulatorCoreDeviceError malformed(std::string text);
  static SimulatorCoreDeviceError timedOut();
  // malformed, naming where the decode failed: "<key>.<key>: <description>".
  static SimulatorCoreDeviceError decoding(const XPCDecodingError& error);
  static SimulatorCoreDeviceError connection(const SimulatorXPCConnectionError& error);

  const Case& value() const { return case_; }
  bool operator==(const SimulatorCoreDeviceError& other) const { return case_ == other.case_; }
  // unsupported names the capability; unavailable and timedOut are not ready; malformed failed.
  SimulatorFailureKind failureKind() const override;

 private:
  Case case_;
};

}  // namespace vn
