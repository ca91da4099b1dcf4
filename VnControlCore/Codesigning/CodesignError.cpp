#include "VnControlCore/Codesigning/CodesignError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const CodesignError::Case& value) {
  using E = CodesignError;
  return std::visit(Overloaded{
                        [](const E::SigningFailed& c) {
                          return "Codesigning failed with exit code " + std::to_string(c.exitCode) + ", " + c.stdOut +
                                 "\n" + c.stdErr;
                        },
                        [](const E::CDHashCheckFailed& c) {
                          return "Checking CDHash of codesign execution failed " + std::to_string(c.exitCode) + ", " +
                                 c.stdOut + "\n" + c.stdErr;
                        },
                        [](const E::CDHashNotFound& c) { return "Could not find 'CDHash' in output: " + c.output; },
                    },
                    value);
}

}  // namespace

CodesignError::CodesignError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

}  // namespace vn
