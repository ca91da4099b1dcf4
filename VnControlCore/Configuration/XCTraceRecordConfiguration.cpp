/*
 * Flattens a recording request into one line of labelled fields for people to read.
 */
#include "VnControlCore/Configuration/XCTraceRecordConfiguration.h"

#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

std::string XCTraceRecordConfiguration::description() const {
  // Returns a string by value, so the results can be chained with +. An option that is present but
  // empty prints as nothing, unlike an absent one.
  auto orNil = [](const std::optional<std::string>& value) { return value.value_or("nil"); };
  // The conditional expressions need their parentheses, since + binds tighter than ?: and would
  // otherwise join the text to the condition.
  return "xctrace record: template " + templateName + " | duration " + doubleDescription(timeLimit) +
         " | process to launch " + orNil(processToLaunch) + " | process to attach " + orNil(processToAttach) +
         " | package " + orNil(package) + " | target stdin " + orNil(targetStdin) + " | target stdout " +
         orNil(targetStdout) + " | target arguments " +
         (launchArgs ? CollectionInformation::oneLineDescription(*launchArgs) : "nil") + " | target environment " +
         (processEnv ? CollectionInformation::oneLineDescription(*processEnv) : "nil") + " | record all processes " +
         (allProcesses ? "Yes" : "No");
}

}  // namespace vn
