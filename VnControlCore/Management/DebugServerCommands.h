// A debug server for an application on a target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"

namespace vn {

// A bundle's description; its header comes with the bundle descriptions.
class BundleDescriptor;

class DebugServer {
 public:
  virtual ~DebugServer();
  // The debugger commands that attach to the server.
  virtual std::vector<std::string> lldbBootstrapCommands() const = 0;
  virtual Task<void> cancel() = 0;
};

class DebugServerCommands {
 public:
  virtual ~DebugServerCommands();
  virtual Task<std::shared_ptr<DebugServer>> launch(BundleDescriptor forHostApplication, std::uint16_t port) = 0;
};

}  // namespace vn
