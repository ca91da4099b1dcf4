#include <filesystem>

#include "standin/tools/simtools/SimTools.h"

namespace vnsim::simtools {

std::string deviceDirectory() {
  std::error_code failure;
  const auto here = std::filesystem::current_path(failure);
  if (failure || here.filename() != "data") return "";
  const auto device = here.parent_path();
  if (!std::filesystem::exists(device / "device.plist", failure)) return "";
  return device.string();
}

}  // namespace vnsim::simtools
