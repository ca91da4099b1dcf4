/*
 * Words the two failures that the crash-log commands raise themselves, chosen by the variant's
 * active case.
 */
#include "VnSimulatorControl/Commands/SimulatorCrashLogError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorCrashLogErrorCases::describe(const Case& value) {
  return std::visit(Overloaded{
                        [](const SimulatorCrashLogError::FileAccessUnsupported&) {
                          return std::string("crashLogFiles not supported on simulators");
                        },
                        [](const SimulatorCrashLogError::ReportOutsideFolders& c) {
                          // Names the path and says that the file was kept, since the prune that
                          // raises this may have deleted other reports.
                          return "The crash report " + c.path +
                                 " lies outside the crash report folders, so it is not deleted";
                        },
                    },
                    value);
}

}  // namespace vn
