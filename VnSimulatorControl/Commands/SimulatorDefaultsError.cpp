/*
 * Builds the sentence shown for each failure of the defaults tool and of the property-list edits
 * around it. Errors that carry an underlying exception add its text.
 */
#include "VnSimulatorControl/Commands/SimulatorDefaultsError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

// The visit compiles only if each alternative of Case has a matching lambda, so a new failure
// needs its text here.
std::string SimulatorDefaultsErrorCases::describe(const Case& value) {
  using E = SimulatorDefaultsError;
  return std::visit(
      Overloaded{
          [](const E::CouldNotCreateDirectory& c) {
            return withUnderlyingError("Could not create intermediate directories for temporary plist " + c.plist,
                                       c.underlying);
          },
          [](const E::CouldNotWritePlist& c) { return "Failed to write out defaults to temporary file " + c.path; },
          [](const E::InvalidState& c) {
            return "Cannot " + c.action + " a plist when the Simulator state is " + std::string(displayName(c.state)) +
                   ", should be shutdown or booted";
          },
          [](const E::CommandFailed& c) {
            // The command holds arguments only, hence the leading "defaults"; a failed write reads
            // "defaults write ... failed with exit code 1: ...".
            return "defaults " + c.command + " failed with exit code " + std::to_string(c.exitCode) + ": " + c.stderr;
          },
          [](const E::NoDataDirectory&) {
            // Wrapped in std::string because the lambdas of one visit must share a return type,
            // and a bare literal would be a const char*.
            return std::string("The Simulator has no data directory, so its plists cannot be located");
          },
          [](const E::DefaultsRootUnavailable&) {
            return std::string("Could not locate defaults as the Simulator runtime has no root");
          },
          [](const E::DefaultsUnreadable& c) {
            return "Could not locate defaults at expected location '" + c.path + "', error " + errorText(c.underlying);
          },
          [](const E::CouldNotReadPlist& c) { return "Could not read the property list at " + c.path; },
      },
      value);
}

}  // namespace vn
