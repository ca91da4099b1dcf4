// The failures of the file writers.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct FileWriterErrorCases {
  struct OpenFailed {
    std::string path;
    int errorNumber;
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

  static std::string describe(const Case& value);
};

class FileWriterError : public CaseError<FileWriterErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
