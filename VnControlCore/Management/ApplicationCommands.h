// Launching, installing and stopping applications on a target.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Configuration/ApplicationLaunchConfiguration.h"

namespace vn {

// The description of an installed application; its header comes with the application layer.
class InstalledApplication;

// An application process started on a target.
class LaunchedApplication {
 public:
  virtual ~LaunchedApplication();
  virtual std::string bundleID() const = 0;
  virtual std::int32_t processIdentifier() const = 0;
  virtual Task<void> waitForTermination() = 0;
  virtual Task<void> terminate() = 0;
};

class ApplicationLaunching {
 public:
  virtual ~ApplicationLaunching();
  virtual Task<std::shared_ptr<LaunchedApplication>> launch(ApplicationLaunchConfiguration configuration) = 0;
};

class ApplicationCommands : public ApplicationLaunching {
 public:
  virtual Task<InstalledApplication> install(std::string atPath) = 0;
  virtual Task<void> uninstall(std::string bundleID) = 0;
  virtual Task<void> kill(std::string bundleID) = 0;
  virtual Task<std::vector<InstalledApplication>> installed() = 0;
  virtual Task<InstalledApplication> installed(std::string bundleID) = 0;
  // Process identifiers by bundle identifier.
  virtual Task<std::map<std::string, std::int32_t>> running() = 0;
  virtual Task<std::int32_t> processID(std::string forBundleID) = 0;
};

}  // namespace vn
