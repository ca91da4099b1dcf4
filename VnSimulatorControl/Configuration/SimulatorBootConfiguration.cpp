/*
 * Renders a boot configuration as one line of text.
 */
#include "VnSimulatorControl/Configuration/SimulatorBootConfiguration.h"

#include <vector>

#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

std::string SimulatorBootConfiguration::description() const {
  std::vector<std::string> optionNames;
  // No other flag adds a name, so the default configuration, with only verifyUsable set, shows an
  // empty option list.
  if (options.contains(SimulatorBootOptions::tieToProcessLifecycle)) optionNames.emplace_back("Direct Launch");
  return "Boot Environment " + CollectionInformation::oneLineDescription(environment) + " | Options " +
         CollectionInformation::oneLineDescription(optionNames);
}

}  // namespace vn
