/*
 * Turns each framework-loading failure into its readable text, choosing the wording by the case
 * the variant holds.
 */
#include "VnControlCore/Xcode/WeakFrameworkError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string WeakFrameworkErrorCases::describe(const Case& errorCase) {
  using E = WeakFrameworkError;
  // Each alternative has its own handler and there is no catch-all, so a case added to the variant
  // does not compile until it gets a text here. The handlers must all return the same type, which
  // std::visit requires.
  return std::visit(Overloaded{
                        [](const E::MissingRequiredClass& c) {
                          return "Missing " + c.className + " class from " + c.frameworkName + " framework";
                        },
                        [](const E::RootUserForbidden& c) {
                          return c.relativePath + " cannot be loaded from the root user. Don't run this as root.";
                        },
                        [](const E::FileMissing& c) {
                          return "Attempting to load a file at path '" + c.path + "', but it does not exist";
                        },
                        [](const E::BundleLoadFailed& c) { return "Failed to load the bundle for path " + c.path; },
                        [](const E::BundleUnavailable& c) {
                          return "Could not obtain Framework bundle for class named " + c.className;
                        },
                        [](const E::LoadedFromWrongDirectory& c) {
                          // The base directory is what was asked for and the bundle path is what
                          // was found; the text gives them in that order, though the struct
                          // declares them the other way round.
                          return "Expected Framework " + c.frameworkName +
                                 " to be loaded for Developer Directory at path " + c.baseDirectory +
                                 ", but was loaded from " + c.bundlePath;
                        },
                    },
                    errorCase);
}

}  // namespace vn
