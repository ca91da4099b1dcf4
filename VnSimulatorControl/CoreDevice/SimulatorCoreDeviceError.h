// The one error of every CoreDevice road, and its conversions from connection and decoding
// failures.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

struct SimulatorCoreDeviceErrorCases {
  // Each `text` names what failed, after the case's own words; an error that caused the failure
  // follows it. Causes compare by their text, all that the case shows of them.
  struct Unsupported {
    std::string text;
    bool operator==(const Unsupported&) const = default;
  };
  struct Unavailable {
    std::string text;
    std::exception_ptr underlying = nullptr;
    bool operator==(const Unavailable& other) const;
  };
  struct Malformed {
    std::string text;
    std::exception_ptr underlying = nullptr;
    bool operator==(const Malformed& other) const;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  using Case = std::variant<Unsupported, Unavailable, Malformed, TimedOut>;

  static std::string describe(const Case& value);
};

class SimulatorCoreDeviceError : public CaseError<SimulatorCoreDeviceErrorCases>, public SimulatorFailureClassifying {
 public:
  using CaseError::CaseError;
  // malformed, naming where the decode failed ("<key>.<key>"), the decoding error underlying.
  static SimulatorCoreDeviceError decoding(const XPCDecodingError& error);
  static SimulatorCoreDeviceError connection(const SimulatorXPCConnectionError& error);

  // unsupported names the capability; unavailable and timedOut are not ready; malformed failed.
  SimulatorFailureKind failureKind() const override;
};

}  // namespace vn
