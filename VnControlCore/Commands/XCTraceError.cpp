/*
 * Turns each way a trace recording can fail into its message by visiting the variant of cases. A
 * case added to the variant without a lambda here does not compile.
 */
#include "VnControlCore/Commands/XCTraceError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string XCTraceErrorCases::describe(const Case& value) {
  using E = XCTraceError;
  return std::visit(Overloaded{
                        [](const E::OutputDirectoryCreationFailed& c) {
                          return withUnderlyingError("Failed to create xctrace trace output directory", c.underlying);
                        },
                        [](const E::RecordFailed& c) {
                          return "Xctrace record exited with failure - status: " + std::to_string(c.exitCode);
                        },
                        [](const E::XctraceMissing& c) { return "xctrace does not exist at expected path " + c.path; },
                        [](const E::ShimMissing&) {
                          // std::visit needs one return type from all the lambdas, so the bare
                          // literal is wrapped in a std::string to match the others.
                          return std::string("Failed to locate the shim file for xctrace method swizzling");
                        },
                    },
                    value);
}

}  // namespace vn
