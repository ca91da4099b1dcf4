/*
 * Words the failures of the launchctl commands, one message for each case of the variant. Lists
 * and maps are put on one line by CollectionInformation, so that the messages can quote what was
 * parsed.
 */
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

std::string SimulatorLaunchCtlErrorCases::describe(const Case& value) {
  using E = SimulatorLaunchCtlError;
  return std::visit(
      Overloaded{
          [](const E::SearchPatternConstructionFailed& c) {
            // Names the process identifier, because there is no pattern to quote when building it
            // failed.
            return "Couldn't build search pattern for '" + std::to_string(c.processIdentifier) + "'";
          },
          [](const E::NoMatchingProcesses& c) { return "No Matching processes for '" + c.pattern + "'"; },
          [](const E::MultipleMatchingProcesses& c) {
            // Lists every candidate with its process identifier, so the reader can see how to
            // narrow the pattern.
            return "Multiple Matching processes for '" + c.pattern + "' " +
                   CollectionInformation::oneLineDescription(c.matches);
          },
          [](const E::InsufficientOutput& c) { return "Insufficient number of lines from output '" + c.output + "'"; },
          [](const E::StopFailed& c) { return "Failed to stop service '" + c.serviceName + "'"; },
          [](const E::StartFailed& c) { return "Failed to start service '" + c.serviceName + "'"; },
          [](const E::MalformedListLine& c) {
            return "Output does not have exactly three words: " + CollectionInformation::oneLineDescription(c.words);
          },
          [](const E::InvalidProcessIdentifier& c) {
            // Quotes the refused word and then all the words of its line, which shows where it
            // stood.
            return "Expected a process identifier as first word, but got " + c.word + " from " +
                   CollectionInformation::oneLineDescription(c.words);
          },
          [](const E::CommandFailed& c) {
            // For example, a start of "com.example.daemon" that exits with 1 reads "launchctl
            // start com.example.daemon failed with exit code 1: " followed by the error text.
            return "launchctl " + CollectionInformation::spaceSeparated(c.arguments) + " failed with exit code " +
                   std::to_string(c.exitCode) + ": " + c.stderr;
          },
          [](const E::SearchCutShort& c) {
            return "The search for '" + c.pattern + "' stopped at its limits in the line '" + c.line + "'";
          },
      },
      value);
}

}  // namespace vn
