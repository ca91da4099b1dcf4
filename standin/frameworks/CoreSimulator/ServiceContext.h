// The simulator service of one developer directory.
#pragma once

#include <memory>
#include <string>

#include "standin/frameworks/CoreSimulator/Profiles.h"
#include "vnp/cs/SimServiceContext.h"

namespace vnsim::coresimulator {

class ServiceContext final : public vnp::cs::SimServiceContext {
 public:
  // The context of a developer directory, one per directory for the life of the process; null
  // and an error when the directory does not exist.
  static std::shared_ptr<ServiceContext> shared(const std::string& developerDir, vnp::fnd::ErrorRef* error);

  ServiceContext(std::string developerDir, std::shared_ptr<const Catalog> catalog);

  std::string developerDir() const override { return developerDir_; }
  std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> supportedDeviceTypes() const override;
  std::vector<std::shared_ptr<vnp::cs::SimRuntime>> supportedRuntimes() const override;
  std::shared_ptr<vnp::cs::SimDeviceSet> defaultDeviceSetWithError(vnp::fnd::ErrorRef* error) override;
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSetWithPath(const std::string& path, vnp::fnd::ErrorRef* error) override;
  bool respondsToSelector(std::string_view selector) const override;
  std::string className() const override { return "SimServiceContext"; }

 private:
  const std::string developerDir_;
  const std::shared_ptr<const Catalog> catalog_;
};

}  // namespace vnsim::coresimulator
