/*
 * Words each way thinning can fail as one message, picked by the type held in the variant. There
 * is no catch-all lambda, so a case type added to the variant without a lambda here does not
 * compile.
 */
#include "VnControlCore/Processes/ArchitectureAdapterError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

std::string ArchitectureAdapterErrorCases::describe(const Case& value) {
  using E = ArchitectureAdapterError;
  return std::visit(Overloaded{
                        [](const E::NoCompatibleArchitecture& c) {
                          // Both lists are printed, so the message shows what was asked for beside
                          // what the host runs.
                          return "Could not select an architecture from " +
                                 CollectionInformation::oneLineDescription(c.requested) + " compatible with " +
                                 CollectionInformation::oneLineDescription(c.host);
                        },
                        [](const E::VerificationFailed& c) {
                          // Only raw names and paths go into the text; a tool's own output is not
                          // part of the error.
                          return "Desired architecture " + c.architecture + " not found in " + c.binary + " binary";
                        },
                        [](const E::ExtractionFailed& c) {
                          return "Failed to thin " + c.architecture + " architecture out from " + c.binary + " binary";
                        },
                        [](const E::OtoolFailed& c) { return "Failed query otool -l from " + c.binary; },
                    },
                    value);
}

}  // namespace vn
