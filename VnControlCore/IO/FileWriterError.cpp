#include "VnControlCore/IO/FileWriterError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const FileWriterError::Case& errorCase) {
  return std::visit(Overloaded{
                        [](const FileWriterError::OpenFailed& c) {
                          return "A file handle for path " + c.path + " could not be opened: " + c.message;
                        },
                        [](const FileWriterError::IOChannelCreationFailed& c) {
                          return "A IO Channel could not be created for fd " + std::to_string(c.fileDescriptor);
                        },
                        [](const FileWriterError::WriteFailed& c) {
                          return "Writing to fd " + std::to_string(c.fileDescriptor) +
                                 " failed: " + std::strerror(c.errorNumber);
                        },
                    },
                    errorCase);
}

}  // namespace

FileWriterError::FileWriterError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

FileWriterError FileWriterError::openFailed(std::string path, std::string message) {
  return FileWriterError(OpenFailed{std::move(path), std::move(message)});
}

FileWriterError FileWriterError::ioChannelCreationFailed(int fileDescriptor) {
  return FileWriterError(IOChannelCreationFailed{fileDescriptor});
}

FileWriterError FileWriterError::writeFailed(int fileDescriptor, int errorNumber) {
  return FileWriterError(WriteFailed{fileDescriptor, errorNumber});
}

}  // namespace vn
