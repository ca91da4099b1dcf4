// What a device's device.plist holds: its identity and its lifecycle state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/UUID.h"

namespace vnsim {

// The state numbers of a device, as the simulator framework reports them.
enum class DeviceState : std::uint64_t { creating = 0, shutdown = 1, booting = 2, booted = 3, shuttingDown = 4 };

// Whether a runtime process owns the device in this state.
bool isRunningState(std::uint64_t state);

// Whether a text may name a device: valid UTF-8 without control characters (C0, DEL, C1), so
// that device.plist stays well-formed and a listing shows it as one plain line.
bool isValidDeviceName(const std::string& name);

struct DeviceRecord {
  vnp::fnd::UUID udid;
  std::string name;
  std::string deviceType;  // identifier of the device-type profile
  std::string runtime;     // identifier of the runtime profile
  std::uint64_t state = static_cast<std::uint64_t>(DeviceState::creating);
  // Counts state changes, so a reader can tell two visits of one state apart.
  std::uint64_t stateSeq = 0;
  // Counts boots; the runtime of the current boot has this number.
  std::uint64_t bootNonce = 0;

  // Moves to a new state and counts the change.
  void setState(DeviceState newState);

  vnp::cf::Dict toPropertyList() const;
  // The record a property list holds; no value and an error naming the bad key otherwise.
  static std::optional<DeviceRecord> fromPropertyList(const vnp::cf::Value& value, vnp::fnd::ErrorRef* error);
};

}  // namespace vnsim
