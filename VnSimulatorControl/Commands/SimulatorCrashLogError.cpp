#include "VnSimulatorControl/Commands/SimulatorCrashLogError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const SimulatorCrashLogError::Case& value) {
  return std::visit(Overloaded{
                        [](const SimulatorCrashLogError::FileAccessUnsupported&) {
                          return std::string("crashLogFiles not supported on simulators");
                        },
                        [](const SimulatorCrashLogError::ReportOutsideFolders& c) {
                          return "The crash report " + c.path +
                                 " lies outside the crash report folders, so it is not deleted";
                        },
                    },
                    value);
}

}  // namespace

SimulatorCrashLogError::SimulatorCrashLogError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorCrashLogError SimulatorCrashLogError::fileAccessUnsupported() {
  return SimulatorCrashLogError(FileAccessUnsupported{});
}

SimulatorCrashLogError SimulatorCrashLogError::reportOutsideFolders(std::string path) {
  return SimulatorCrashLogError(ReportOutsideFolders{std::move(path)});
}

}  // namespace vn
