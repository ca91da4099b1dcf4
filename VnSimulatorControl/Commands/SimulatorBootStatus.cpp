/*
 * Builds the log text for a boot progress report: the status number is looked up in a fixed table,
 * the elapsed time follows, and a data migration adds its own phase and time.
 */
#include "VnSimulatorControl/Commands/SimulatorBootStatus.h"

#include <array>
#include <string_view>
#include <utility>

#include "VnControlCore/Text/DoubleDescription.h"
#include "VnControlCore/Text/TextSet.h"

namespace vn {

namespace {

// Named because the table and the test for the migration suffix must agree on the number.
constexpr vnp::cs::SimDeviceBootInfoStatus kWaitingOnDataMigration = 2;

constexpr std::array<std::pair<vnp::cs::SimDeviceBootInfoStatus, std::string_view>, 6> kStatusNames{{
    {0, "Booting"},
    {1, "WaitingOnBackboard"},
    {kWaitingOnDataMigration, "WaitingOnDataMigration"},
    {3, "DataMigrationFailed"},
    {4, "WaitingOnSystemApp"},
    {vnp::cs::kSimDeviceBootInfoStatusFinished, "Finished"},
}};

}  // namespace

std::string statusName(vnp::cs::SimDeviceBootInfoStatus status) {
  if (auto name = nameIn(kStatusNames, status)) return std::string(*name);
  // A status the table lacks keeps its number, so the log still tells which one it was.
  return "Unknown(" + std::to_string(status) + ")";
}

std::string progressDescription(const vnp::cs::SimDeviceBootInfo& bootInfo) {
  std::string text = statusName(bootInfo.status()) + " | Elapsed " + doubleDescription(bootInfo.bootElapsedTime());
  if (bootInfo.status() == kWaitingOnDataMigration) {
    // A phase without a description shows as empty quotes, so the line keeps its shape.
    text += " | Migration Phase '" + bootInfo.migrationPhaseDescription().value_or("") + "' | Migration Elapsed " +
            doubleDescription(bootInfo.migrationElapsedTime());
  }
  return text;
}

}  // namespace vn
