// Which guest a persistent connection uses, and who answers for the guest behind it.
#pragma once

#include <optional>
#include <variant>

#include "VnControlCore/Subprocess/RunningSubprocess.h"

namespace vn {

enum class BridgeServiceScope {
  // The one guest per simulator that every host process may use, on the simulator's socket.
  shared,
  // A guest this process started for itself alone, on a socket of its own.
  exclusive,
};

class BridgeGuestOwnership {
 public:
  // This process started the guest for this connection.
  struct PrivateToThisHost {
    RunningSubprocess guest;
  };
  // The guest serves the shared socket; the handle is absent when it was adopted, not started here.
  struct Shared {
    std::optional<RunningSubprocess> guest;
  };
  using Case = std::variant<PrivateToThisHost, Shared>;

  static BridgeGuestOwnership privateToThisHost(RunningSubprocess guest) {
    return BridgeGuestOwnership(PrivateToThisHost{std::move(guest)});
  }
  static BridgeGuestOwnership shared(std::optional<RunningSubprocess> guest) {
    return BridgeGuestOwnership(Shared{std::move(guest)});
  }

  const Case& value() const { return value_; }
  // The guest's process, when this process started it.
  const RunningSubprocess* guest() const {
    if (const auto* owned = std::get_if<PrivateToThisHost>(&value_)) return &owned->guest;
    const auto& shared = std::get<Shared>(value_);
    return shared.guest ? &*shared.guest : nullptr;
  }

 private:
  explicit BridgeGuestOwnership(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
