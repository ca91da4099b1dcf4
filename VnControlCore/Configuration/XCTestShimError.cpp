/*
 * Words each reason a shim could not be located or confirmed. The directory-wide case alone adds
 * its underlying failure, which lets the message name the exact library.
 */
#include "VnControlCore/Configuration/XCTestShimError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

std::string XCTestShimErrorCases::describe(const Case& value) {
  using E = XCTestShimError;
  // Each lambda has to return std::string for std::visit, which is why the fixed sentence is
  // wrapped explicitly.
  return std::visit(
      Overloaded{
          [](const E::ShimMissing& c) { return "No shim located at expected location of " + c.path; },
          [](const E::ShimUnsigned& c) {
            return "Shim at path " + c.path + " was required to be signed, but it was not";
          },
          [](const E::ShimDirectoryMissing& c) {
            return "A shim directory was searched for at '" + c.directory + "', but it was not there";
          },
          [](const E::ShimsMissingInDirectory& c) {
            // For a missing macOS library, the added part reads "No shim located at expected
            // location of" and its path.
            return withUnderlyingError("Could not find all shims " +
                                           CollectionInformation::oneLineDescription(c.shimNames) +
                                           " in the expected directory " + c.directory,
                                       c.underlying);
          },
          [](const E::SearchPathUnresolvable&) { return std::string("Unable to determine the shim search path."); },
      },
      value);
}

}  // namespace vn
