// The failures of reading a crash report into a record. The errors' shape is the library's one
// (see Utility/Error.h); the cases that keep an underlying error do not show its text, except
// parseFailed, whose sentence ends in it.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct CrashLogErrorCases {
  struct FileDoesNotExist {
    std::string path;
  };
  struct FileNotReadable {
    std::string path;
  };
  struct DataReadFailed {
    std::string path;
    std::exception_ptr underlying;
  };
  struct FileEmpty {
    std::string path;
  };
  struct StringExtractionFailed {
    std::string path;
  };
  struct ReadFailed {
    std::string path;
    std::exception_ptr underlying;
  };
  struct ParseFailed {
    std::exception_ptr underlying;
  };
  struct MissingField {
    std::string field;
  };
  using Case = std::variant<FileDoesNotExist, FileNotReadable, DataReadFailed, FileEmpty, StringExtractionFailed,
                            ReadFailed, ParseFailed, MissingField>;

  static std::string describe(const Case& value);
};

class CrashLogError : public CaseError<CrashLogErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
