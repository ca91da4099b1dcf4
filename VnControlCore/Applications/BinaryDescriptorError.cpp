/*
 * Words each reason why a file could not be described as a Mach-O binary, chosen by the type the
 * variant holds.
 */
#include "VnControlCore/Applications/BinaryDescriptorError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string BinaryDescriptorErrorCases::describe(const Case& value) {
  using E = BinaryDescriptorError;
  return std::visit(Overloaded{
                        [](const E::BinaryMissing& c) { return "Binary does not exist at path " + c.path; },
                        [](const E::BinaryUnreadable& c) { return "Could not fopen file at path " + c.path; },
                        [](const E::MagicUnrecognized& c) {
                          // The magic is printed in decimal: 0x1000 shows as 4096.
                          return "Could not interpret magic '" + std::to_string(c.magic) + "' in file " + c.path;
                        },
                    },
                    value);
}

}  // namespace vn
