// The provisioning profiles installed in a target, each described by a property-list dictionary.
#pragma once

#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "vnp/cf/Value.h"

namespace vn {

class ProvisioningProfileCommands {
 public:
  virtual ~ProvisioningProfileCommands();
  virtual Task<std::vector<vnp::cf::Dict>> all() = 0;
  // The removed profile.
  virtual Task<vnp::cf::Dict> remove(std::string uuid) = 0;
  // The installed profile.
  virtual Task<vnp::cf::Dict> install(Bytes profile) = 0;
};

}  // namespace vn
