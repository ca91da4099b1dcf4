/*
 * Turns a bundle failure into one sentence of text. describe() hands the stored case to
 * std::visit, which runs the lambda taking that case's type, and the lambda builds its text from
 * that case's fields alone. No state is kept, so a message says no more than the fields filled in
 * when the error was raised.
 */
#include "VnControlCore/Applications/BundleDescriptorError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

std::string BundleDescriptorErrorCases::describe(const Case& value) {
  using E = BundleDescriptorError;
  // A case added to the variant needs a lambda here too, or this call no longer compiles.
  return std::visit(
      Overloaded{
          [](const E::BinaryPathUnavailable& c) { return "Could not obtain binary path for bundle " + c.bundlePath; },
          [](const E::BundleLoadFailed& c) { return "Failed to load bundle at path " + c.path; },
          [](const E::BundleIdentifierUnavailable& c) {
            return withUnderlyingError("Could not obtain Bundle ID for bundle '" + c.name + "' at " + c.path,
                                       c.underlying);
          },
          [](const E::NoApplicationInIPA& c) {
            return "Could not find an Application in IPA, present files " +
                   CollectionInformation::oneLineDescription(c.presentFiles);
          },
          [](const E::MultipleApplicationsInIPA& c) {
            // The number and the list are separate fields and are not compared here, so the code
            // raising the error must keep them in step.
            return "Expected only one Application in IPA, found " + std::to_string(c.count) + ": " +
                   CollectionInformation::oneLineDescription(c.found);
          },
          [](const E::SimulatorAppLoadFailed& c) { return "Could not load Simulator.app bundle at '" + c.path + "'"; },
          [](const E::RunPathSearchCutShort& c) {
            return "Could not search a run path of " + std::to_string(c.length) +
                   " bytes for a developer directory within the search's limits";
          },
      },
      value);
}

}  // namespace vn
