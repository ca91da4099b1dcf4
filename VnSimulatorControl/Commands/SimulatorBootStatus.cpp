#include "VnSimulatorControl/Commands/SimulatorBootStatus.h"

#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

namespace {

constexpr vnp::cs::SimDeviceBootInfoStatus kWaitingOnDataMigration = 2;

}  // namespace

std::string statusName(vnp::cs::SimDeviceBootInfoStatus status) {
  switch (status) {
    case 0:
      return "Booting";
    case 1:
      return "WaitingOnBackboard";
    case kWaitingOnDataMigration:
      return "WaitingOnDataMigration";
    case 3:
      return "DataMigrationFailed";
    case 4:
      return "WaitingOnSystemApp";
    case vnp::cs::kSimDeviceBootInfoStatusFinished:
      return "Finished";
    default:
      return "Unknown(" + std::to_string(status) + ")";
  }
}

std::string progressDescription(const vnp::cs::SimDeviceBootInfo& bootInfo) {
  std::string text = statusName(bootInfo.status()) + " | Elapsed " + doubleDescription(bootInfo.bootElapsedTime());
  if (bootInfo.status() == kWaitingOnDataMigration) {
    text += " | Migration Phase '" + bootInfo.migrationPhaseDescription().value_or("") + "' | Migration Elapsed " +
            doubleDescription(bootInfo.migrationElapsedTime());
  }
  return text;
}

}  // namespace vn
