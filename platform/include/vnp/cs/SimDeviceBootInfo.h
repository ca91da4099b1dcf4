// Where a booting device is in its boot sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vnp/objc/Object.h"

namespace vnp::cs {

// 0 Booting, 1 WaitingOnBackboard, 2 WaitingOnDataMigration, 3 DataMigrationFailed,
// 4 WaitingOnSystemApp, 0xFFFFFFFF Finished.
using SimDeviceBootInfoStatus = std::uint32_t;
inline constexpr SimDeviceBootInfoStatus kSimDeviceBootInfoStatusFinished = 0xFFFFFFFF;

class SimDeviceBootInfo : public objc::Object {
 public:
  ~SimDeviceBootInfo() override;

  virtual SimDeviceBootInfoStatus status() const = 0;
  // Seconds since the boot began.
  virtual double bootElapsedTime() const = 0;
  virtual std::optional<std::string> migrationPhaseDescription() const = 0;
  virtual double migrationElapsedTime() const = 0;
  // Whether the sequence has ended (finished or failed for good).
  virtual bool isTerminalStatus() const = 0;
  virtual bool isEqual(const std::shared_ptr<objc::Object>& other) const = 0;
};

}  // namespace vnp::cs
