#include "VnControlCore/Crashes/CrashLogError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const CrashLogError::Case& value) {
  return std::visit(
      Overloaded{
          [](const CrashLogError::FileDoesNotExist& c) { return "File does not exist at given crash path: " + c.path; },
          [](const CrashLogError::FileNotReadable& c) { return "Crash file at " + c.path + " is not readable"; },
          [](const CrashLogError::DataReadFailed& c) { return "Could not read data from " + c.path; },
          [](const CrashLogError::FileEmpty& c) { return "Crash file at " + c.path + " is empty"; },
          [](const CrashLogError::StringExtractionFailed& c) { return "Could not extract string from " + c.path; },
          [](const CrashLogError::ReadFailed& c) { return "Failed to read crash log at path " + c.path; },
          [](const CrashLogError::ParseFailed& c) { return "Could not parse crash string " + errorText(c.underlying); },
          [](const CrashLogError::MissingField& c) { return "Missing " + c.field + " in crash log"; },
      },
      value);
}

}  // namespace

CrashLogError::CrashLogError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

CrashLogError CrashLogError::fileDoesNotExist(std::string path) {
  return CrashLogError(FileDoesNotExist{std::move(path)});
}

CrashLogError CrashLogError::fileNotReadable(std::string path) {
  return CrashLogError(FileNotReadable{std::move(path)});
}

CrashLogError CrashLogError::dataReadFailed(std::string path, std::exception_ptr underlying) {
  return CrashLogError(DataReadFailed{std::move(path), std::move(underlying)});
}

CrashLogError CrashLogError::fileEmpty(std::string path) { return CrashLogError(FileEmpty{std::move(path)}); }

CrashLogError CrashLogError::stringExtractionFailed(std::string path) {
  return CrashLogError(StringExtractionFailed{std::move(path)});
}

CrashLogError CrashLogError::readFailed(std::string path, std::exception_ptr underlying) {
  return CrashLogError(ReadFailed{std::move(path), std::move(underlying)});
}

CrashLogError CrashLogError::parseFailed(std::exception_ptr underlying) {
  return CrashLogError(ParseFailed{std::move(underlying)});
}

CrashLogError CrashLogError::missingField(std::string field) { return CrashLogError(MissingField{std::move(field)}); }

}  // namespace vn
