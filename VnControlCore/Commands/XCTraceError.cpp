#include "VnControlCore/Commands/XCTraceError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const XCTraceError::Case& value) {
  using E = XCTraceError;
  return std::visit(Overloaded{
                        [](const E::OutputDirectoryCreationFailed&) {
                          return std::string("Failed to create xctrace trace output directory");
                        },
                        [](const E::RecordFailed& c) {
                          return "Xctrace record exited with failure - status: " + std::to_string(c.exitCode);
                        },
                        [](const E::XctraceMissing& c) { return "xctrace does not exist at expected path " + c.path; },
                        [](const E::ShimMissing&) {
                          return std::string("Failed to locate the shim file for xctrace method swizzling");
                        },
                    },
                    value);
}

}  // namespace

XCTraceError::XCTraceError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

}  // namespace vn
