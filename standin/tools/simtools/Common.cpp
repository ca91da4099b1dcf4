#include "standin/common/DeviceDirectory.h"
#include "standin/tools/simtools/SimTools.h"

namespace vnsim::simtools {

std::string deviceDirectory() { return DeviceDirectory::ofWorkingDirectory(); }

}  // namespace vnsim::simtools
