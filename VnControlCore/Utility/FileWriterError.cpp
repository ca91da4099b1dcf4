/*
 * Each factory renders its sentence at once and keeps the details beside it as a typed case, so a
 * handler need not parse the text.
 */
#include "VnControlCore/Utility/FileWriterError.h"

#include <cstring>

namespace vn {

FileWriterError::FileWriterError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(std::move(errorCase)) {}

FileWriterError FileWriterError::openFailed(std::string path, std::string message) {
  // Rendered first, because the next statement moves path and message into the case.
  std::string description = "A file handle for path " + path + " could not be opened: " + message;
  return FileWriterError(OpenFailed{std::move(path), std::move(message)}, std::move(description));
}

FileWriterError FileWriterError::ioChannelCreationFailed(int fileDescriptor) {
  return FileWriterError(IOChannelCreationFailed{fileDescriptor},
                         "A IO Channel could not be created for fd " + std::to_string(fileDescriptor));
}

FileWriterError FileWriterError::writeFailed(int fileDescriptor, int errorNumber) {
  // The case keeps the bare error number; the system's wording for it goes into the sentence
  // alone.
  return FileWriterError(WriteFailed{fileDescriptor, errorNumber},
                         "Writing to fd " + std::to_string(fileDescriptor) + " failed: " + std::strerror(errorNumber));
}

}  // namespace vn
