/*
 * Builds the value that says which device type and OS runtime a simulator has, and defines its
 * text, equality and hash. A single device and the available pairs of the shared service context
 * go through the same conversion, which fills in missing objects and names instead of failing.
 * Equality and hash pick the same fields, identifiers first and names as the fallback, so a change
 * to one must be made in the other.
 */
#include "VnSimulatorControl/Configuration/SimulatorConfiguration.h"

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContext.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimRuntime.h"

namespace vn {

namespace {

constexpr const char* kUnknownName = "unknown";

// A negative ID is turned away before the cast, which would make -1 the largest unsigned value. An
// ID that the enumeration doesn't know also gives unknown.
ProductFamily familyOf(std::int64_t productFamilyID) {
  if (productFamilyID < 0) return ProductFamily::unknown;
  return productFamilyFromRawValue(static_cast<std::uint64_t>(productFamilyID)).value_or(ProductFamily::unknown);
}

}  // namespace

SimulatorConfiguration::SimulatorConfiguration(DeviceType device, OSVersion os,
                                               std::optional<std::string> deviceTypeIdentifier,
                                               std::optional<std::string> runtimeIdentifier,
                                               std::optional<std::string> runtimeBuildVersion)
    : device(std::move(device)),
      os(std::move(os)),
      deviceTypeIdentifier(std::move(deviceTypeIdentifier)),
      runtimeIdentifier(std::move(runtimeIdentifier)),
      runtimeBuildVersion(std::move(runtimeBuildVersion)) {}

// Starts from unknown values and overwrites them for each object that is present, so a null
// argument leaves its identifiers absent.
SimulatorConfiguration SimulatorConfiguration::fromCoreSimulator(
    const std::shared_ptr<vnp::cs::SimDeviceType>& deviceType, const std::shared_ptr<vnp::cs::SimRuntime>& runtime) {
  DeviceType device{DeviceModel{kUnknownName}, ProductFamily::unknown};
  std::optional<std::string> deviceTypeIdentifier;
  if (deviceType) {
    device.family = familyOf(deviceType->productFamilyID());
    device.model.rawValue = deviceType->name().value_or(kUnknownName);
    deviceTypeIdentifier = deviceType->identifier();
  }
  OSVersion os{OSVersionName{kUnknownName}};
  std::optional<std::string> runtimeIdentifier;
  std::optional<std::string> runtimeBuildVersion;
  if (runtime) {
    os = OSVersion(OSVersionName{runtime->name().value_or(kUnknownName)}, runtime->versionString());
    runtimeIdentifier = runtime->identifier();
    runtimeBuildVersion = runtime->buildVersionString();
  }
  return SimulatorConfiguration(std::move(device), std::move(os), std::move(deviceTypeIdentifier),
                                std::move(runtimeIdentifier), std::move(runtimeBuildVersion));
}

SimulatorConfiguration SimulatorConfiguration::fromSimDevice(const vnp::cs::SimDevice& device) {
  return fromCoreSimulator(device.deviceType(), device.runtime());
}

std::vector<SimulatorConfiguration> SimulatorConfiguration::availableConfigurations(
    const std::shared_ptr<FrameworkLoading>& essentialFrameworks) {
  auto context = SimulatorServiceContext::sharedServiceContext(ControlCoreGlobalConfiguration::defaultLogger(),
                                                               essentialFrameworks);
  CoreSimulatorRuntimeIndex index(context->supportedDeviceTypes(), context->supportedRuntimes());
  std::vector<SimulatorConfiguration> configurations;
  // A match holds positions in the index's own filtered lists. They must be looked up there, not
  // in the context's lists, where a dropped entry would shift them.
  for (const SimulatorRuntimeIndex::Match& match : index.index().availablePairs()) {
    configurations.push_back(fromCoreSimulator(index.deviceTypes()[match.device], index.runtimes()[match.runtime]));
  }
  return configurations;
}

std::string SimulatorConfiguration::description() const {
  return "Device '" + device.model.rawValue + "' | OS Version '" + os.name.rawValue + "'";
}

// The product family takes no part. The model name stands in only on a side without a device type
// identifier.
bool SimulatorConfiguration::operator==(const SimulatorConfiguration& other) const {
  if (deviceTypeIdentifier.value_or(device.model.rawValue) !=
      other.deviceTypeIdentifier.value_or(other.device.model.rawValue)) {
    return false;
  }
  // A runtime with an identifier never equals one without, even under the same OS name. Past this
  // check both sides have one or neither does, which makes the dereferences below valid.
  if (runtimeIdentifier.has_value() != other.runtimeIdentifier.has_value()) return false;
  if (runtimeIdentifier) {
    if (*runtimeIdentifier != *other.runtimeIdentifier) return false;
  } else if (os.name != other.os.name || os.versionString != other.os.versionString) {
    return false;
  }
  // Two absent builds are equal, but an absent build differs from an empty one.
  return runtimeBuildVersion == other.runtimeBuildVersion;
}

std::string SimulatorSelector::description() const {
  return std::string(kind == Kind::identifier ? "identifier" : "name") + " '" + text + "'";
}

std::string SimulatorCreationRequest::description() const {
  return "Device " + device.description() + " | Runtime " + (runtime ? runtime->description() : "newest");
}

}  // namespace vn

std::size_t std::hash<vn::SimulatorConfiguration>::operator()(
    const vn::SimulatorConfiguration& configuration) const noexcept {
  std::size_t seed = 0;
  // Shifts of the running seed enter each step, so the order of the values fed matters as well as
  // the values.
  auto feed = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  std::hash<std::string> text;
  feed(text(configuration.deviceTypeIdentifier.value_or(configuration.device.model.rawValue)));
  if (configuration.runtimeIdentifier) {
    // The 0 here and the 1 in the other branch mark which form follows, keeping an identifier
    // apart from an OS name with the same text.
    feed(0);
    feed(text(*configuration.runtimeIdentifier));
  } else {
    feed(1);
    feed(text(configuration.os.name.rawValue));
    feed(text(configuration.os.versionString));
  }
  feed(configuration.runtimeBuildVersion ? 1 : 0);
  if (configuration.runtimeBuildVersion) feed(text(*configuration.runtimeBuildVersion));
  return seed;
}
