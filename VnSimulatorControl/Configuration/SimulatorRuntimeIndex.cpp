/*
 * Matches device types with the runtimes that support them, working on plain records copied from
 * the framework's objects. Objects without an identifier are dropped first, and the records keep
 * the order of the rest, so a position in a match is valid for both record and object. A creation
 * request resolves to one device type and its newest usable runtime, or throws an error that lists
 * the records concerned.
 */
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/Describe.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/fnd/StringComparison.h"

namespace vn {

namespace {

// Exact, case-sensitive comparison with the one field that the selector's kind picks.
bool selects(const SimulatorSelector& selector, const std::string& identifier, const std::string& name) {
  return (selector.kind == SimulatorSelector::Kind::identifier ? identifier : name) == selector.text;
}

template <class Record>
std::string render(const std::vector<Record>& records) {
  return CollectionInformation::oneLineDescription(records);
}

}  // namespace

std::string SimulatorConfigurationErrorCases::describe(const Case& errorCase) {
  using E = SimulatorConfigurationError;
  return std::visit(
      Overloaded{
          [](const E::NoMatchingRuntime& c) {
            return "Could not obtain matching SimRuntime, no matches. Available Runtimes " + c.available;
          },
          [](const E::NoMatchingDeviceType& c) {
            return "Could not obtain matching DeviceTypes, no matches. Available Device Types " + c.available;
          },
          [](const E::AmbiguousDeviceType& c) { return "Matching Device Types is ambiguous: " + c.matches; },
      },
      errorCase);
}

std::string SimulatorRuntimeIndex::Device::description() const {
  return "Device(identifier: " + quoted(identifier) + ", name: " + quoted(name) + ")";
}

std::string SimulatorRuntimeIndex::Runtime::description() const {
  std::vector<std::string> devices;
  for (const std::string& device : supportedDevices) devices.push_back(quoted(device));
  return "Runtime(identifier: " + quoted(identifier) + ", name: " + quoted(name) + ", version: " + quoted(version) +
         ", build: " + quoted(build) + ", available: " + (available ? "true" : "false") +
         ", supportedDevices: " + CollectionInformation::oneLineDescription(devices) + ")";
}

// Orders runtimes from older to newer by OS version, then by build with digit runs compared as
// numbers, so 9A comes before 10A. The identifier breaks the remaining ties, which keeps the
// choice independent of list order for runtimes with different identifiers.
bool SimulatorRuntimeIndex::precedes(const Runtime& a, const Runtime& b) {
  const OSVersion versionA(OSVersionName{a.name}, a.version);
  const OSVersion versionB(OSVersionName{b.name}, b.version);
  if (auto order = versionA.compare(versionB); order != 0) return order < 0;
  using vnp::fnd::ComparisonResult;
  if (ComparisonResult order = vnp::fnd::compareNumerically(a.build, b.build); order != ComparisonResult::orderedSame) {
    return order == ComparisonResult::orderedAscending;
  }
  return a.identifier < b.identifier;
}

// Settles the device type first, since the runtimes that qualify depend on it.
SimulatorRuntimeIndex::Match SimulatorRuntimeIndex::resolve(const SimulatorCreationRequest& request) const {
  std::vector<std::size_t> deviceCandidates;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (selects(request.device, devices_[i].identifier, devices_[i].name)) deviceCandidates.push_back(i);
  }
  if (deviceCandidates.empty())
    throw SimulatorConfigurationError(SimulatorConfigurationError::NoMatchingDeviceType{render(devices_)});
  // Several hits are refused rather than settled by list order, and the error shows just those
  // hits.
  if (deviceCandidates.size() > 1) {
    std::vector<Device> matches;
    for (std::size_t i : deviceCandidates) matches.push_back(devices_[i]);
    throw SimulatorConfigurationError(SimulatorConfigurationError::AmbiguousDeviceType{render(matches)});
  }
  const std::size_t device = deviceCandidates.front();

  std::optional<std::size_t> chosen;
  for (std::size_t j = 0; j < runtimes_.size(); ++j) {
    const Runtime& runtime = runtimes_[j];
    if (!runtime.available || !runtime.supportedDevices.contains(devices_[device].identifier)) continue;
    // A requested runtime only narrows the candidates: if several share the name, the newest of
    // them still wins.
    if (request.runtime && !selects(*request.runtime, runtime.identifier, runtime.name)) continue;
    // With usable versions 17.0, 18.1 and 17.5 in that order, the choice moves from the first to
    // the second and stays there.
    if (!chosen || precedes(runtimes_[*chosen], runtime)) chosen = j;
  }
  // Lists every runtime, also those passed over as unavailable or unsupported.
  if (!chosen) throw SimulatorConfigurationError(SimulatorConfigurationError::NoMatchingRuntime{render(runtimes_)});
  return Match{device, *chosen};
}

// Grouped by runtime. Two device types that both work with two runtimes give, as (device,
// runtime), (0,0), (1,0), (0,1), (1,1).
std::vector<SimulatorRuntimeIndex::Match> SimulatorRuntimeIndex::availablePairs() const {
  std::vector<Match> pairs;
  for (std::size_t j = 0; j < runtimes_.size(); ++j) {
    if (!runtimes_[j].available) continue;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (runtimes_[j].supportedDevices.contains(devices_[i].identifier)) pairs.push_back(Match{i, j});
    }
  }
  return pairs;
}

namespace {

// Both lists must have been through withIdentifier, because the identifiers are dereferenced here
// without a check.
SimulatorRuntimeIndex buildIndex(const std::vector<std::shared_ptr<vnp::cs::SimDeviceType>>& deviceTypes,
                                 const std::vector<std::shared_ptr<vnp::cs::SimRuntime>>& runtimes) {
  std::vector<SimulatorRuntimeIndex::Device> devices;
  for (const auto& deviceType : deviceTypes) {
    std::string identifier = *deviceType->identifier();
    std::string name = deviceType->name().value_or(identifier);
    devices.push_back({std::move(identifier), std::move(name)});
  }
  std::vector<SimulatorRuntimeIndex::Runtime> records;
  for (const auto& runtime : runtimes) {
    SimulatorRuntimeIndex::Runtime record;
    record.identifier = *runtime->identifier();
    record.name = runtime->name().value_or(record.identifier);
    record.version = runtime->versionString().value_or("");
    record.build = runtime->buildVersionString().value_or("");
    record.available = runtime->available();
    for (const auto& deviceType : deviceTypes) {
      // Support is asked of the framework once per pair and kept as identifiers, so later queries
      // need only the records.
      if (runtime->supportsDeviceType(deviceType)) record.supportedDevices.insert(*deviceType->identifier());
    }
    records.push_back(std::move(record));
  }
  return SimulatorRuntimeIndex(std::move(devices), std::move(records));
}

template <class T>
std::vector<std::shared_ptr<T>> withIdentifier(const std::vector<std::shared_ptr<T>>& objects) {
  std::vector<std::shared_ptr<T>> kept;
  for (const auto& object : objects) {
    if (object && object->identifier()) kept.push_back(object);
  }
  return kept;
}

}  // namespace

// The index is built from the filtered members, not from the arguments, so that its positions fit
// them. Members are initialized in the order of their declaration, so index_ must stay declared
// after both lists.
CoreSimulatorRuntimeIndex::CoreSimulatorRuntimeIndex(
    const std::vector<std::shared_ptr<vnp::cs::SimDeviceType>>& deviceTypes,
    const std::vector<std::shared_ptr<vnp::cs::SimRuntime>>& runtimes)
    : deviceTypes_(withIdentifier(deviceTypes)),
      runtimes_(withIdentifier(runtimes)),
      index_(buildIndex(deviceTypes_, runtimes_)) {}

}  // namespace vn
