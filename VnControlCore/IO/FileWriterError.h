// The failures of the file writers.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class FileWriterError : public Error {
 public:
  struct OpenFailed {
    std::string path;
    std::string message;
  };
  struct IOChannelCreationFailed {
    int fileDescriptor;
  };
  // A write failed for good; the bytes of that chunk and every later one were not written.
  struct WriteFailed {
    int fileDescriptor;
    int errorNumber;
  };
  using Case = std::variant<OpenFailed, IOChannelCreationFailed, WriteFailed>;

  explicit FileWriterError(Case errorCase);

  static FileWriterError openFailed(std::string path, std::string message);
  static FileWriterError ioChannelCreationFailed(int fileDescriptor);
  static FileWriterError writeFailed(int fileDescriptor, int errorNumber);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
