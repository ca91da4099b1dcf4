// A runtime's progress through its boot sequence, as it writes it to boot_status.plist.
#pragma once

#include <cstdint>
#include <optional>

#include "vnp/cf/Value.h"

namespace vnsim {

struct BootStatus {
  // 0 Booting, 1 WaitingOnBackboard, 4 WaitingOnSystemApp, 0xFFFFFFFF Finished.
  std::uint32_t status = 0;
  // When the boot began, in seconds of the host's boot-time clock (one clock for all processes).
  double bootStart = 0;
  // The boot's length, once it has finished.
  std::optional<double> finishedElapsed;

  static constexpr std::uint32_t kFinished = 0xFFFFFFFF;
  // Now on the boot-time clock.
  static double now();
  double elapsed() const;

  vnp::cf::Dict toPropertyList() const;
  static std::optional<BootStatus> fromPropertyList(const vnp::cf::Value& value);
};

}  // namespace vnsim
