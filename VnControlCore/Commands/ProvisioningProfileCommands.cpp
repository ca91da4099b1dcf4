/*
 * Defines the destructor of the abstract command interface out of line.
 */
#include "VnControlCore/Commands/ProvisioningProfileCommands.h"

namespace vn {

ProvisioningProfileCommands::~ProvisioningProfileCommands() = default;

}  // namespace vn
