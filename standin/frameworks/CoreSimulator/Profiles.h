// The device types and runtimes installed in the platform root, read from their profiles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimRuntime.h"

namespace vnsim::coresimulator {

class DeviceType final : public vnp::cs::SimDeviceType {
 public:
  // The device type a profile describes; null when the profile lacks its identifier.
  static std::shared_ptr<DeviceType> fromProfile(const vnp::cf::Dict& profile);

  std::optional<std::string> identifier() const override { return identifier_; }
  std::optional<std::string> name() const override { return name_; }
  std::int64_t productFamilyID() const override { return productFamilyID_; }
  vnp::cs::ScreenSize mainScreenSize() const override { return mainScreenSize_; }
  float mainScreenScale() const override { return mainScreenScale_; }
  std::string className() const override { return "SimDeviceType"; }
  std::string description() const override;

 private:
  std::string identifier_;
  std::optional<std::string> name_;
  std::int64_t productFamilyID_ = 0;
  vnp::cs::ScreenSize mainScreenSize_;
  float mainScreenScale_ = 1;
};

class Runtime final : public vnp::cs::SimRuntime {
 public:
  // The runtime a bundle's profile describes; null when the profile lacks its identifier.
  static std::shared_ptr<Runtime> fromBundle(const std::string& bundlePath);

  std::optional<std::string> identifier() const override { return identifier_; }
  std::optional<std::string> name() const override { return name_; }
  std::optional<std::string> versionString() const override { return versionString_; }
  std::optional<std::string> buildVersionString() const override { return buildVersionString_; }
  bool available() const override { return available_; }
  bool supportsDeviceType(const std::shared_ptr<vnp::cs::SimDeviceType>& deviceType) const override;
  std::optional<std::string> root() const override { return root_; }
  std::string className() const override { return "SimRuntime"; }
  std::string description() const override;

  // The whole profile, for the keys only the simulated platform reads.
  const vnp::cf::Dict& profile() const { return profile_; }

 private:
  std::string identifier_;
  std::optional<std::string> name_;
  std::optional<std::string> versionString_;
  std::optional<std::string> buildVersionString_;
  std::set<std::int64_t> productFamilies_;
  std::optional<std::string> root_;
  bool available_ = false;
  vnp::cf::Dict profile_;
};

// Every installed device type and runtime, in the order of their bundle names.
struct Catalog {
  std::vector<std::shared_ptr<DeviceType>> deviceTypes;
  std::vector<std::shared_ptr<Runtime>> runtimes;

  std::shared_ptr<DeviceType> deviceType(const std::string& identifier) const;
  std::shared_ptr<Runtime> runtime(const std::string& identifier) const;
};

// The catalog of the platform root, read once per process.
std::shared_ptr<const Catalog> installedCatalog();

// Reads the profiles below a profiles folder (holding DeviceTypes/ and Runtimes/).
std::shared_ptr<const Catalog> readCatalog(const std::string& profilesDirectory);

}  // namespace vnsim::coresimulator
