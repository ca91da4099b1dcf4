// What kind of simulator a device is: its device type and OS runtime.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Management/DeviceType.h"
#include "VnControlCore/Management/OSVersion.h"
#include "VnControlCore/Xcode/FrameworkLoading.h"
#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"

namespace vnp::cs {
class SimDevice;
class SimDeviceType;
class SimRuntime;
}  // namespace vnp::cs

namespace vn {

struct SimulatorConfiguration {
  DeviceType device;
  OSVersion os;
  std::optional<std::string> deviceTypeIdentifier;
  std::optional<std::string> runtimeIdentifier;
  std::optional<std::string> runtimeBuildVersion;

  SimulatorConfiguration(DeviceType device, OSVersion os, std::optional<std::string> deviceTypeIdentifier = {},
                         std::optional<std::string> runtimeIdentifier = {},
                         std::optional<std::string> runtimeBuildVersion = {});
  // Either may be absent; absent names read "unknown".
  static SimulatorConfiguration fromCoreSimulator(const std::shared_ptr<vnp::cs::SimDeviceType>& deviceType,
                                                  const std::shared_ptr<vnp::cs::SimRuntime>& runtime);
  static SimulatorConfiguration fromSimDevice(const vnp::cs::SimDevice& device);

  // Every available (device type, runtime) pair of the shared service context. Fails only when
  // the context cannot be had.
  static std::vector<SimulatorConfiguration> availableConfigurations(
      const std::shared_ptr<FrameworkLoading>& essentialFrameworks =
          SimulatorControlFrameworkLoader::essentialFrameworks());

  // "Device '<model>' | OS Version '<os name>'"
  std::string description() const;

  // The device type identifier (else the model name), the runtime identifier (else the OS name
  // and version), and the build version.
  bool operator==(const SimulatorConfiguration& other) const;
};

// How a request names a device type or a runtime.
struct SimulatorSelector {
  enum class Kind { identifier, name };
  Kind kind;
  std::string text;

  static SimulatorSelector identifier(std::string text) { return {Kind::identifier, std::move(text)}; }
  static SimulatorSelector name(std::string text) { return {Kind::name, std::move(text)}; }

  // "identifier '<text>'" or "name '<text>'"
  std::string description() const;
  bool operator==(const SimulatorSelector&) const = default;
};

struct SimulatorCreationRequest {
  SimulatorSelector device;
  // Absent: the newest usable runtime for the device type.
  std::optional<SimulatorSelector> runtime;

  // "Device <selector> | Runtime <selector or newest>"
  std::string description() const;
  bool operator==(const SimulatorCreationRequest&) const = default;
};

}  // namespace vn

template <>
struct std::hash<vn::SimulatorConfiguration> {
  std::size_t operator()(const vn::SimulatorConfiguration& configuration) const noexcept;
};
