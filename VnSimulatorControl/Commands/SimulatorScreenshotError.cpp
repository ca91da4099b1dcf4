/*
 * The case carries no data, so its text is fixed.
 */
#include "VnSimulatorControl/Commands/SimulatorScreenshotError.h"

#include <string>

namespace vn {

std::string SimulatorScreenshotErrorCases::describe(const Case&) { return "Failed to capture a screenshot"; }

}  // namespace vn
