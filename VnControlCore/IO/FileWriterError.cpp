/*
 * Turns each writer failure into a sentence, chosen by the case the variant holds.
 */
#include "VnControlCore/IO/FileWriterError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

// Each case needs a lambda here or the visit does not compile, and all must return the same type.
// WriteFailed{7, EPIPE} gives "Writing to fd 7 failed: " and strerror's text.
std::string FileWriterErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const FileWriterError::OpenFailed& c) {
            return "A file handle for path " + c.path + " could not be opened: " + std::strerror(c.errorNumber);
          },
          [](const FileWriterError::IOChannelCreationFailed& c) {
            return "A IO Channel could not be created for fd " + std::to_string(c.fileDescriptor);
          },
          [](const FileWriterError::WriteFailed& c) {
            return "Writing to fd " + std::to_string(c.fileDescriptor) + " failed: " + std::strerror(c.errorNumber);
          },
      },
      errorCase);
}

}  // namespace vn
