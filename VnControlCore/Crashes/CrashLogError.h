// The failures of reading a crash report into a record. The errors' shape is the library's one
// (see Utility/Error.h); the cases that keep an underlying error do not show its text, except
// parseFailed, whose sentence ends in it.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class CrashLogError : public Error {
 public:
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

  explicit CrashLogError(Case errorCase);

  static CrashLogError fileDoesNotExist(std::string path);
  static CrashLogError fileNotReadable(std::string path);
  static CrashLogError dataReadFailed(std::string path, std::exception_ptr underlying);
  static CrashLogError fileEmpty(std::string path);
  static CrashLogError stringExtractionFailed(std::string path);
  static CrashLogError readFailed(std::string path, std::exception_ptr underlying);
  static CrashLogError parseFailed(std::exception_ptr underlying);
  static CrashLogError missingField(std::string field);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
