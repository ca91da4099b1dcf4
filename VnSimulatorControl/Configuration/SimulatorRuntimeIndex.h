// Chooses the device type and runtime of a new simulator. SimulatorRuntimeIndex holds plain data
// and every matching and ordering rule; CoreSimulatorRuntimeIndex fills it from the simulator
// framework's objects and keeps them in the same order, so a match leads back to them.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Configuration/SimulatorConfiguration.h"

namespace vn {

struct SimulatorConfigurationErrorCases {
  // `available` and `matches` are renderings of lists of index records.
  struct NoMatchingRuntime {
    std::string available;
  };
  struct NoMatchingDeviceType {
    std::string available;
  };
  struct AmbiguousDeviceType {
    std::string matches;
  };
  using Case = std::variant<NoMatchingRuntime, NoMatchingDeviceType, AmbiguousDeviceType>;

  static std::string describe(const Case& value);
};

class SimulatorConfigurationError : public CaseError<SimulatorConfigurationErrorCases> {
 public:
  using CaseError::CaseError;
};

class SimulatorRuntimeIndex {
 public:
  struct Device {
    std::string identifier;
    std::string name;
    std::string description() const;
    bool operator==(const Device&) const = default;
  };
  struct Runtime {
    std::string identifier;
    std::string name;
    std::string version;
    std::string build;
    bool available = false;
    std::set<std::string> supportedDevices;  // device type identifiers
    std::string description() const;
    bool operator==(const Runtime&) const = default;
  };
  // Positions in devices() and runtimes().
  struct Match {
    std::size_t device = 0;
    std::size_t runtime = 0;
    bool operator==(const Match&) const = default;
  };

  SimulatorRuntimeIndex(std::vector<Device> devices, std::vector<Runtime> runtimes)
      : devices_(std::move(devices)), runtimes_(std::move(runtimes)) {}

  const std::vector<Device>& devices() const { return devices_; }
  const std::vector<Runtime>& runtimes() const { return runtimes_; }

  // One device type by the request's selector, and the newest available runtime supporting it
  // (narrowed by the request's runtime selector). Fails with SimulatorConfigurationError.
  Match resolve(const SimulatorCreationRequest& request) const;
  // Every available runtime with every device it supports, runtime-major.
  std::vector<Match> availablePairs() const;

  // Whether a is older than b: OS version, then build (numerically), then identifier.
  static bool precedes(const Runtime& a, const Runtime& b);

 private:
  std::vector<Device> devices_;
  std::vector<Runtime> runtimes_;
};

class CoreSimulatorRuntimeIndex {
 public:
  // Device types and runtimes without an identifier are left out.
  CoreSimulatorRuntimeIndex(const std::vector<std::shared_ptr<vnp::cs::SimDeviceType>>& deviceTypes,
                            const std::vector<std::shared_ptr<vnp::cs::SimRuntime>>& runtimes);

  const std::vector<std::shared_ptr<vnp::cs::SimDeviceType>>& deviceTypes() const { return deviceTypes_; }
  const std::vector<std::shared_ptr<vnp::cs::SimRuntime>>& runtimes() const { return runtimes_; }
  const SimulatorRuntimeIndex& index() const { return index_; }

 private:
  std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> deviceTypes_;
  std::vector<std::shared_ptr<vnp::cs::SimRuntime>> runtimes_;
  SimulatorRuntimeIndex index_;
};

}  // namespace vn
