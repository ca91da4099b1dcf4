#include "VnSimulatorControl/Commands/SimulatorScreenshotError.h"

#include <string>

namespace vn {
namespace {

std::string describe(const SimulatorScreenshotError::Case&) { return "Failed to capture a screenshot"; }

}  // namespace

SimulatorScreenshotError::SimulatorScreenshotError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorScreenshotError SimulatorScreenshotError::captureFailed() { return SimulatorScreenshotError(CaptureFailed{}); }

}  // namespace vn
