// The boot status a device's runtime reports.
#pragma once

#include "standin/common/BootStatus.h"
#include "vnp/cs/SimDeviceBootInfo.h"

namespace vnsim::coresimulator {

class BootInfo final : public vnp::cs::SimDeviceBootInfo {
 public:
  explicit BootInfo(BootStatus status) : status_(status), elapsed_(status.elapsed()) {}

  vnp::cs::SimDeviceBootInfoStatus status() const override { return status_.status; }
  double bootElapsedTime() const override { return elapsed_; }
  std::optional<std::string> migrationPhaseDescription() const override { return std::nullopt; }
  double migrationElapsedTime() const override { return 0; }
  bool isTerminalStatus() const override { return status_.status == BootStatus::kFinished; }
  // Two reports are equal when they report the same status of the same boot.
  bool isEqual(const std::shared_ptr<vnp::objc::Object>& other) const override;
  std::string className() const override { return "SimDeviceBootInfo"; }

 private:
  const BootStatus status_;
  // Read once, so one report always tells the same time.
  const double elapsed_;
};

}  // namespace vnsim::coresimulator
