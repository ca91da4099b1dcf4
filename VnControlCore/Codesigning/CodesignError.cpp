/*
 * Turns each kind of code-signing failure into one message, choosing the wording by the case held
 * in the variant.
 */
#include "VnControlCore/Codesigning/CodesignError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string CodesignErrorCases::describe(const Case& value) {
  using E = CodesignError;
  // There is no catch-all, so a case added to the variant fails to compile until it has words
  // here.
  return std::visit(Overloaded{
                        [](const E::SigningFailed& c) {
                          // Exit code 1 with output a and error text b reads "Codesigning failed
                          // with exit code 1, a", then b on the next line.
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

}  // namespace vn
