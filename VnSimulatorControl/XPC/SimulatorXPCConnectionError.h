// Why a connection to a service inside a simulator could not be opened. It has no sentence of its
// own: the CoreDevice client and the HID layer translate it into theirs.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Management/TargetState.h"
#include "vnp/fnd/Error.h"

namespace vn {

struct SimulatorXPCConnectionErrorCases {
  struct NotBooted {
    std::string service;
    TargetState state = TargetState::unknown;
    bool operator==(const NotBooted&) const = default;
  };
  // The framework's lookup error travels as the platform's error object; it may be absent.
  struct LookupFailed {
    std::string service;
    vnp::fnd::ErrorRef underlying;
    bool operator==(const LookupFailed& other) const;
  };
  struct SymbolsUnavailable {
    bool operator==(const SymbolsUnavailable&) const = default;
  };
  struct ConnectionFailed {
    bool operator==(const ConnectionFailed&) const = default;
  };
  using Case = std::variant<NotBooted, LookupFailed, SymbolsUnavailable, ConnectionFailed>;

  static std::string describe(const Case& value);
};

class SimulatorXPCConnectionError : public CaseError<SimulatorXPCConnectionErrorCases> {
 public:
  using CaseError::CaseError;
  // The runtime does not offer the service: a failed lookup with CoreSimulator's code 405.
  bool isServiceUnsupported() const;
};

}  // namespace vn
